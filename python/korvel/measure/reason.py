"""why(result): the reason a measurement is NaN."""

from ._core import ComplexValue, Measured, Value, _is_dataarray


def why(result):
    """Why a measured value is NaN ("" where it was measured).

    - a number (from a 1-D trace): its reason, a str;
    - a numpy array (from a trace with leading axes): an array of str of
      its shape;
    - a DataArray over leading dimensions: its "reason" coordinate, a
      DataArray of str over the same dimensions (its attrs["reason"] sums
      the distinct reasons up, with how many elements each); a 0-d one's
      attrs["reason"];
    - a (value, where) pair of minimum/maximum: the value's reason.
    """
    if isinstance(result, tuple) and result:
        return why(result[0])
    if isinstance(result, (Value, ComplexValue)):
        return result.reason
    if isinstance(result, Measured) and result.reason is not None:
        return result.reason
    if _is_dataarray(result):
        if "reason" in result.coords and result.ndim > 0:
            return result.coords["reason"].reset_coords(drop=True)
        return result.attrs.get("reason", "")
    raise TypeError(f"why() takes a result of korvel.measure, not {type(result).__name__}")
