function korvel_octave_tests(work)
% korvel_octave_tests(WORK): korvel_read and korvel_info against the Python
% package's reading of the same files (WORK/expected.json, written by
% python_values.py), the field names of WORK/names.psf, the selection by
% patterns and the errors. Ends in an error when anything differs.
  failures = {};
  expected = jsondecode(fileread(fullfile(work, 'expected.json')));
  if isstruct(expected)
    expected = num2cell(expected);
  end
  for k = 1:numel(expected)
    failures = [failures, check_file(expected{k})];
  end
  failures = [failures, check_names(fullfile(work, 'names.psf'))];
  failures = [failures, check_selection(fullfile(work, 'examples', 'tran.psf'))];
  failures = [failures, check_errors(work)];
  for k = 1:numel(failures)
    fprintf('FAILED: %s\n', failures{k});
  end
  if ~isempty(failures)
    error('korvel_octave_tests: %d failures', numel(failures));
  end
  fprintf('korvel_octave_tests: %d files, every value as the Python package reads it\n', numel(expected));
end

function c = as_cell(x)
  % jsondecode gives a list of texts as a cell, a list of equal objects as a
  % struct array, an empty list as [].
  if isempty(x)
    c = {};
  elseif ischar(x)
    c = {x};
  elseif isstruct(x)
    c = num2cell(x);
  else
    c = x;
  end
  c = c(:);
end

function v = numbers(hex)
  % A column of the doubles whose bits python_values.py wrote as hex digits.
  if isempty(hex)
    v = zeros(0, 1);
  else
    v = hex2num(as_cell(hex));
  end
end

function field = field_of(s, name)
  % The field of s whose s.names_ entry is `name`; '' when none.
  field = '';
  f = fieldnames(s.names_);
  for k = 1:numel(f)
    if strcmp(s.names_.(f{k}), name)
      field = f{k};
      return;
    end
  end
end

function failures = check_file(e)
  failures = {};
  where = e.path;
  s = korvel_read(e.path);
  info = korvel_info(e.path);
  leaves = as_cell(e.leaves);
  names = as_cell(e.names);
  kinds = as_cell(e.kinds);
  units = as_cell(e.units);
  header = as_cell(e.header);

  % korvel_info
  if ~strcmp(info.form, e.form), failures{end+1} = [where ': form ' info.form]; end
  if info.swept ~= e.swept, failures{end+1} = [where ': swept']; end
  if ~isequal(info.names, names), failures{end+1} = [where ': info.names']; end
  if ~isequal(info.kinds, kinds), failures{end+1} = [where ': info.kinds']; end
  if ~isequal(info.units, units), failures{end+1} = [where ': info.units']; end
  if ~isequal(info.header(:, 1), header), failures{end+1} = [where ': info.header names']; end
  if ~strcmp(info.sweep, e.sweep_name), failures{end+1} = [where ': info.sweep']; end
  if ~strcmp(info.sweep_units, e.sweep_units), failures{end+1} = [where ': info.sweep_units']; end
  if info.points ~= numel(as_cell(e.sweep)), failures{end+1} = [where ': info.points']; end

  % korvel_read: the sweep, then every leaf and nothing else
  fields = fieldnames(s);
  if ~isequal(fields(1:2), {'names_'; 'units_'}), failures{end+1} = [where ': names_, units_ first']; end
  count = numel(fields) - 2;
  if e.swept
    f = field_of(s, e.sweep_name);
    if isempty(f) || ~isequal(s.(f), numbers(e.sweep))
      failures{end+1} = [where ': the sweep'];
    elseif ~strcmp(s.units_.(f), e.sweep_units)
      failures{end+1} = [where ': the sweep units'];
    end
    count = count - 1;
  end
  if count ~= numel(leaves)
    failures{end+1} = sprintf('%s: %d fields for %d values', where, count, numel(leaves));
  end
  for k = 1:numel(leaves)
    leaf = leaves{k};
    f = field_of(s, leaf.name);
    if isempty(f)
      failures{end+1} = [where ': no field for ' leaf.name];
      continue;
    end
    v = s.(f);
    re = numbers(leaf.re);
    if isempty(leaf.im)
      ok = ~iscomplex(v) && isequal(v, re);
    else
      ok = iscomplex(v) && isequal(real(v), re) && isequal(imag(v), numbers(leaf.im));
    end
    if ~ok || ~strcmp(class(v), 'double') || size(v, 2) ~= 1
      failures{end+1} = [where ': the values of ' leaf.name];
    end
    top = find(strcmp(names, leaf.name));
    if ~isempty(top) && ~strcmp(s.units_.(f), units{top})
      failures{end+1} = [where ': the units of ' leaf.name];
    end
  end
end

function failures = check_names(path)
  % The file's names in order, and the fields they become (as MATLAB's
  % matlab.lang.makeValidName and makeUniqueStrings make them).
  failures = {};
  want = {'aB', 'x1x', 'xFor', 'x_y', 'v_out_', 'lead', 'x_u', 'names__1', 'a_b', 'a_b_1', ...
          'xEnd', 'A', 'x_ber', repmat('a', 1, 63), 'x'};
  s = korvel_read(path);
  fields = fieldnames(s);
  got = fields(3:end)';
  if ~isequal(got, want)
    failures{end+1} = ['field names: ' strjoin(got, ' ')];
    return;
  end
  for k = 1:numel(want)
    if s.(want{k}) ~= k
      failures{end+1} = ['the value of field ' want{k}];
    end
  end
  if ~strcmp(s.names_.names__1, 'names_') || ~strcmp(s.names_.x_ber, ['ü' 'ber']) || ...
     ~strcmp(s.names_.lead, '  lead') || ~strcmp(s.names_.x, '')
    failures{end+1} = 'names_ does not give the names in the file';
  end
  % Where Octave's makeValidName agrees with MATLAB's (no leading
  % underscore or non-ASCII letter), it gives the same names.
  for k = [1:6, 9, 11, 12]
    if ~strcmp(matlab.lang.makeValidName(s.names_.(want{k})), want{k})
      failures{end+1} = ['makeValidName differs for ' want{k}];
    end
  end
end

function failures = check_selection(path)
  failures = {};
  cases = {{{'out', 'in*'}, {'time', 'in', 'out'}}, ...
           {'out', {'time', 'out'}}, ...
           {{'*:p'}, {'time', 'V0_p', 'VIN_p'}}, ...
           {{'[!io]*'}, {'time', 'net12', 'V0_p', 'VIN_p'}}};
  for k = 1:numel(cases)
    s = korvel_read(path, cases{k}{1});
    fields = fieldnames(s);
    if ~isequal(fields(3:end)', cases{k}{2})
      failures{end+1} = ['selection ' num2str(k) ': ' strjoin(fields(3:end)', ' ')];
    end
  end
end

function failures = check_errors(work)
  failures = {};
  garbage = fullfile(work, 'garbage.psf');
  fid = fopen(garbage, 'w');
  fwrite(fid, repmat('not a PSF file ', 1, 10));
  fclose(fid);
  missing = fullfile(work, 'missing.psf');
  tran = fullfile(work, 'examples', 'tran.psf');
  cases = {{@() korvel_read(missing), 'korvel:open', missing}, ...
           {@() korvel_info(missing), 'korvel:open', missing}, ...
           {@() korvel_read(garbage), 'korvel:invalid', garbage}, ...
           {@() korvel_info(garbage), 'korvel:invalid', garbage}, ...
           {@() korvel_read(tran, {'nothing*', 'none'}), 'korvel:notFound', 'nothing*'}, ...
           {@() korvel_read(), 'korvel:usage', 'usage'}, ...
           {@() korvel_read(42), 'korvel:usage', 'path'}, ...
           {@() korvel_read(tran, 42), 'korvel:usage', 'patterns'}, ...
           {@() korvel_read(tran, {42}), 'korvel:usage', 'pattern'}, ...
           {@() korvel_info(tran, tran), 'korvel:usage', 'usage'}};
  for k = 1:numel(cases)
    c = cases{k};
    try
      c{1}();
      failures{end+1} = sprintf('error %d (%s): none raised', k, c{2});
    catch err
      if ~strcmp(err.identifier, c{2}) || isempty(strfind(err.message, c{3}))
        failures{end+1} = sprintf('error %d: %s "%s", not %s', k, err.identifier, err.message, c{2});
      end
    end
  end
end
