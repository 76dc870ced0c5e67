%KORVEL_READ  Read the values of a PSF result file.
%   S = KORVEL_READ(PATH) reads the PSF file PATH (binary or text form) into
%   a struct: the sweep parameter of a swept file and every signal as a
%   field. A swept signal is a column with one value per sweep point, a
%   non-swept one a scalar; complex values stay complex, integers become
%   doubles, and each member of a struct value is a field of its own (the
%   signal NAME.member). Signals whose values are not numbers (texts of the
%   text form) are left out.
%
%   Field names are the signal names made valid as
%   matlab.lang.makeValidName makes them ('V0:p' -> 'V0_p', '1x' -> 'x1x',
%   'a b' -> 'aB', 'for' -> 'xFor', at most 63 characters) and then unique
%   as matlab.lang.makeUniqueStrings does ('a_b', 'a_b_1'). S.names_ maps
%   each field name to the name in the file, S.units_ to its units:
%
%     s = korvel_read('tran.psf');
%     plot(s.time, s.out); xlabel(s.units_.time); ylabel(s.units_.out);
%     s.names_.V0_p        % 'V0:p'
%
%   S = KORVEL_READ(PATH, PATTERNS) reads only the signals whose names match
%   one of PATTERNS (a text or a cell of texts), as psfdump -s selects them:
%   * any run of characters, ? one character, [abc] [a-z] [!abc] one of (or
%   none of) a set, \ takes the next character literally; the whole name must
%   match. The sweep is always read.
%
%     s = korvel_read('tran.psf', {'out', 'in*'});
%
%   Errors carry the reason and one of the identifiers
%     korvel:open      the file cannot be opened or read
%     korvel:invalid   it is not a PSF file, or a damaged one
%     korvel:notFound  no signal matches the patterns
%     korvel:usage     the arguments are not as above
%
%   See also KORVEL_INFO.

% The function itself is the MEX file korvel_read.mex (Octave) or
% korvel_read.mexa64 (MATLAB) in this folder; this file holds its help.
error('korvel:usage', 'korvel_read: the MEX file korvel_read is not on the path');
