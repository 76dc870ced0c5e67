%KORVEL_INFO  Describe a PSF result file without reading its values.
%   INFO = KORVEL_INFO(PATH) returns a struct with the fields
%     file         PATH
%     form         'binary' or 'text'
%     swept        true when the file holds values at every sweep point
%     sweep        the sweep parameter's name ('' when not swept)
%     sweep_units  its units
%     points       the number of sweep points (0 when not swept)
%     names        the signals' names in file order (a column cell)
%     kinds        their kinds: 'double', 'int32', 'int8', 'complex',
%                  'struct' (the text form also 'single', 'string', 'array')
%     units        their units ('' when none)
%     header       the header properties in name order, an N-by-2 cell of
%                  {name, value as text}
%
%     info = korvel_info('dcOp.psf');
%     info.header(strcmp(info.header(:, 1), 'simulator'), 2)
%
%   Errors carry the reason and the identifier korvel:open (the file cannot
%   be opened or read) or korvel:invalid (not a PSF file, or a damaged one).
%
%   See also KORVEL_READ.

% The function itself is the MEX file korvel_info.mex (Octave) or
% korvel_info.mexa64 (MATLAB) in this folder; this file holds its help.
error('korvel:usage', 'korvel_info: the MEX file korvel_info is not on the path');
