// The page of `korvel view`: the analyses and signals of the server's PATH
// on the left, the chosen signals on the right in uPlot panels grouped by
// units (a complex signal as magnitude in dB and phase in degrees), or a
// table of values for a non-swept analysis. The server sends, for the x
// range in view, each trace's exact points or its minimum and maximum per
// pixel column (little-endian float64); zooming asks again for finer data.
// The view (analysis, signals, x range) lives in the page's URL.
//
// Over a set of runs (the server's listing says how many) a signal is drawn
// as a band, its minimum and maximum over every run per column, with some
// runs as thin lines; hovering a line (or its entry in the list) shows its
// run's path and parameters and dims the others, a click keeps it picked.
// A histogram shows the runs' values at cursor A.
"use strict";

(function () {
  const TOKEN = document.querySelector('meta[name="korvel-token"]').content;
  const COLORS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2",
                  "#17becf", "#7f7f7f", "#bcbd22"];
  const $ = (id) => document.getElementById(id);

  const state = {
    listing: null,      // /api/analyses
    analysis: null,     // name of the analysis shown
    info: null,         // /api/signals of it
    chosen: [],         // [{signal, member: [...], kind, units, color}]
    x: null,            // [x0, x1] in view; null: the whole sweep
    cursors: { a: null, b: null },  // {x, values} from /api/values
    filter: "",
    expanded: new Set(),
    runs: null,         // /api/runs over a set of runs, else null
    lines: [],          // the runs drawn as lines
    picked: null,       // the run picked by a click (kept)
    hover: null,        // the run under the mouse
    measured: null,     // /api/measure between the cursors
    histogram: null,    // /api/histogram at cursor A
  };
  // traceRequests: answers applied; fetchesStarted: requests sent;
  // fetchScheduled: a fetch waits on a timer (a zoom settling, a resize).
  // Together they tell that the page has settled: nothing scheduled, every
  // request answered.
  const stats = { traceRequests: 0, fetchesStarted: 0, fetchScheduled: false, last: null,
                  histograms: 0, measures: 0 };
  let panels = [];      // [{key, label, traces: [trace...], u: uPlot, el}]
  let fetched = null;   // the last trace answer, decoded
  let fetchSeq = 0;
  let applying = false; // true while the page itself sets the panels' x scales
  let fetchTimer = null;

  // -- the server ---------------------------------------------------------------

  async function api(path, params) {
    const url = new URL(path, location.origin);
    for (const [k, v] of Object.entries(params || {})) {
      if (v !== undefined && v !== null) url.searchParams.set(k, v);
    }
    const answer = await fetch(url, { headers: { "X-Korvel-Token": TOKEN }, cache: "no-store" });
    if (!answer.ok) {
      let message = answer.status + " " + answer.statusText;
      try { message = (await answer.json()).error || message; } catch (e) { /* not JSON */ }
      throw new Error(message);
    }
    return answer;
  }

  function showError(message) {
    const el = $("error");
    el.hidden = !message;
    el.textContent = message || "";
  }

  // -- numbers --------------------------------------------------------------------

  // Which units take an SI prefix is the server's rule (korvel/units.py,
  // the same as `korvel plot` follows), a regular expression sent with the
  // listing. Until it is there no unit takes one.
  let prefixRule = null;
  const PREFIX = { "-24": "y", "-21": "z", "-18": "a", "-15": "f", "-12": "p", "-9": "n", "-6": "µ",
                   "-3": "m", "0": "", "3": "k", "6": "M", "9": "G", "12": "T", "15": "P", "18": "E" };

  function setPrefixRule(pattern) { prefixRule = new RegExp("^(?:" + pattern + ")$", "u"); }
  function prefixable(units) { return !!prefixRule && prefixRule.test(units || ""); }

  // The mantissa (in [1, 1000), `digits` significant digits, ties away from
  // zero as toExponential rounds them) and the power of a thousand of v.
  function engineering(v, digits) {
    if (v === 0) return { mantissa: "0", power: 0 };
    const m = /^(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(Math.abs(v).toExponential(digits - 1));
    const figures = m[1] + (m[2] || "");
    const exponent = Number(m[3]);
    const power = Math.floor(exponent / 3) * 3;
    const point = 1 + exponent - power;
    const mantissa = (figures.slice(0, point) + "." + figures.slice(point)).replace(/0+$/, "").replace(/\.$/, "");
    return { mantissa: (v < 0 ? "-" : "") + mantissa, power };
  }

  function clampDigits(digits) { return Math.max(3, Math.min(17, Math.round(digits || 5))); }

  // 1.5e-9 s -> "1.5 ns", 0.25 -> "250m", 3.5e-17 V^2/Hz -> "35e-18 V^2/Hz":
  // an SI prefix where the units take one, engineering notation elsewhere.
  // `bare` leaves the units out (the ticks of an axis that names them).
  function formatValue(v, units, digits, bare) {
    units = units || "";
    if (v === null || v === undefined || Number.isNaN(v)) return "NaN";
    if (!Number.isFinite(v)) return v > 0 ? "∞" : "−∞";
    const { mantissa, power } = engineering(v, clampDigits(digits));
    if (prefixable(units) && PREFIX[String(power)] !== undefined) {
      const prefix = PREFIX[String(power)];
      return units && !bare ? mantissa + " " + prefix + units : mantissa + prefix;
    }
    const text = mantissa + (power ? "e" + power : "");
    return units && !bare ? text + " " + units : text;
  }
  window.korvelFormat = formatValue;

  // The significant digits that tell numbers of about `magnitude` apart
  // when they are `step` apart (at least `least`).
  function digitsFor(magnitude, step, least) {
    least = least || 5;
    magnitude = Math.abs(magnitude);
    step = Math.abs(step);
    if (!(Number.isFinite(magnitude) && Number.isFinite(step)) || step === 0 || magnitude === 0) {
      return Math.max(3, least);
    }
    const need = Math.floor(Math.log10(magnitude)) - Math.floor(Math.log10(step)) + 2;
    return Math.max(least, Math.min(17, need));
  }
  window.korvelDigits = digitsFor;

  function withUnits(v, units, digits) { return formatValue(v, units, digits); }

  // The text of the ticks of an axis in `units`: as many digits as tell
  // neighbouring ticks apart.
  function ticks(splits, units) {
    const shown = splits.filter((v) => v !== null && Number.isFinite(v));
    let step = 0;
    for (let i = 1; i < shown.length; i++) {
      const d = Math.abs(shown[i] - shown[i - 1]);
      if (d > 0 && (step === 0 || d < step)) step = d;
    }
    const magnitude = Math.max(0, ...shown.map(Math.abs));
    const digits = digitsFor(magnitude, step, 3);
    return splits.map((v) => (v === null ? "" : formatValue(v, units, digits, true)));
  }

  // -- the view in the URL ----------------------------------------------------------

  function readUrl() {
    const q = new URLSearchParams(location.search);
    const view = { analysis: q.get("a"), chosen: [], x: null };
    for (const s of q.getAll("s")) {
      try {
        const path = JSON.parse(s);
        if (Array.isArray(path) && path.length && path.every((p) => typeof p === "string")) {
          view.chosen.push({ signal: path[0], member: path.slice(1) });
        }
      } catch (e) { view.chosen.push({ signal: s, member: [] }); }
    }
    const x = (q.get("x") || "").split(",").map(Number);
    if (x.length === 2 && x.every(Number.isFinite) && x[0] < x[1]) view.x = x;
    return view;
  }

  function writeUrl() {
    const q = new URLSearchParams();
    q.set("token", TOKEN);
    if (state.analysis !== null) q.set("a", state.analysis);
    for (const c of state.chosen) {
      q.append("s", c.member.length ? JSON.stringify([c.signal, ...c.member]) : c.signal);
    }
    if (state.x) q.set("x", state.x[0] + "," + state.x[1]);
    history.replaceState(null, "", location.pathname + "?" + q.toString());
  }

  // -- the signal list ---------------------------------------------------------------

  function globRegex(glob) {
    let re = "";
    for (let i = 0; i < glob.length; i++) {
      const c = glob[i];
      if (c === "*") re += ".*";
      else if (c === "?") re += ".";
      else if (c === "[") {
        const end = glob.indexOf("]", i + 2);
        if (end < 0) { re += "\\["; continue; }
        let set = glob.slice(i + 1, end);
        if (set[0] === "!") set = "^" + set.slice(1);
        re += "[" + set.replace(/\\/g, "\\\\") + "]";
        i = end;
      } else re += c.replace(/[.+^${}()|\\\]]/g, "\\$&");
    }
    return new RegExp("^" + re + "$");
  }

  function matcher(filter) {
    filter = filter.trim();
    if (!filter) return () => true;
    if (/[*?[]/.test(filter)) {
      let re;
      try { re = globRegex(filter); } catch (e) { return () => false; }
      return (name) => re.test(name);
    }
    const low = filter.toLowerCase();
    return (name) => name.toLowerCase().includes(low);
  }

  const keyOf = (signal, member) => JSON.stringify([signal, ...member]);

  function chosenIndex(signal, member) {
    const key = keyOf(signal, member);
    return state.chosen.findIndex((c) => keyOf(c.signal, c.member) === key);
  }

  function renderSignals() {
    const list = $("signals");
    list.textContent = "";
    if (!state.info) return;
    const match = matcher(state.filter);
    const add = (sig, member, t, depth) => {
      const full = [sig, ...member].join(".");
      const isStruct = t.kind === "struct";
      const key = keyOf(sig, member);
      const open = state.expanded.has(key);
      // A struct is listed when it or any of its members matches.
      const anyMember = (m, prefix) => m.members.some((s) => match(prefix + "." + s.name) ||
        (s.kind === "struct" && anyMember(s, prefix + "." + s.name)));
      if (!match(full) && !(isStruct && anyMember(t, full))) return;
      const li = document.createElement("li");
      li.className = "item";
      li.style.paddingLeft = (10 + 14 * depth) + "px";
      li.dataset.signal = full;
      const toggle = document.createElement("span");
      toggle.className = "toggle";
      toggle.textContent = isStruct ? (open ? "▾" : "▸") : "";
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = depth ? member[member.length - 1] : sig;
      const meta = document.createElement("span");
      meta.className = "meta";
      meta.textContent = t.kind + (t.units ? " · " + t.units : "");
      li.append(toggle);
      const at = chosenIndex(sig, member);
      if (at >= 0) {
        li.classList.add("on");
        const sw = document.createElement("span");
        sw.className = "swatch";
        sw.style.background = state.chosen[at].color;
        li.append(sw);
      }
      li.append(name, meta);
      li.addEventListener("click", () => {
        if (isStruct) {
          if (open) state.expanded.delete(key); else state.expanded.add(key);
          renderSignals();
        } else toggleSignal(sig, member, t);
      });
      list.append(li);
      if (isStruct && (open || (state.filter.trim() && anyMember(t, full)))) {
        for (const m of t.members) add(sig, [...member, m.name], m, depth + 1);
      }
    };
    for (const s of state.info.signals) add(s.name, [], s, 0);
  }

  function nextColor() {
    const used = new Set(state.chosen.map((c) => c.color));
    return COLORS.find((c) => !used.has(c)) || COLORS[state.chosen.length % COLORS.length];
  }

  function toggleSignal(signal, member, t) {
    if (!state.info.swept) return;
    const at = chosenIndex(signal, member);
    if (at >= 0) state.chosen.splice(at, 1);
    else state.chosen.push({ signal, member, kind: t.kind, units: t.units || "", color: nextColor() });
    writeUrl();
    renderSignals();
    rebuildPanels();
  }

  // The type of a chosen signal from the listing: null when the file has none.
  function typeOf(signal, member) {
    let t = state.info.signals.find((s) => s.name === signal);
    for (const m of member) {
      if (!t) return null;
      t = t.members.find((s) => s.name === m);
    }
    return t || null;
  }

  // -- the analyses ----------------------------------------------------------------

  function renderAnalyses() {
    const box = $("analyses-box");
    const list = $("analyses");
    list.textContent = "";
    box.hidden = !state.listing.folder;
    for (const a of state.listing.analyses) {
      const li = document.createElement("li");
      li.className = "item" + (a.name === state.analysis ? " current" : "");
      li.dataset.analysis = a.name;
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = a.name;
      const meta = document.createElement("span");
      meta.className = "meta";
      meta.textContent = [a.type, a.description].filter(Boolean).join(" · ");
      li.append(name, meta);
      li.addEventListener("click", () => {
        if (a.name !== state.analysis) selectAnalysis(a.name, { chosen: [], x: null });
      });
      list.append(li);
    }
  }

  async function selectAnalysis(name, view) {
    state.analysis = name;
    state.info = null;
    state.chosen = [];
    state.x = view.x;
    state.cursors = { a: null, b: null };
    fetched = null;
    showError("");
    renderAnalyses();
    destroyPanels();
    $("table").textContent = "";
    $("title").textContent = name;
    writeUrl();
    let info;
    try {
      info = await (await api("/api/signals", { analysis: name })).json();
    } catch (e) {
      showError(name + ": " + e.message);
      const li = document.querySelector(`#analyses li[data-analysis="${CSS.escape(name)}"]`);
      if (li) li.classList.add("broken");
      renderSignals();
      return;
    }
    if (state.analysis !== name) return;
    state.info = info;
    const title = info.header["analysis name"] || name;
    $("title").textContent = title + (info.swept ? " — " + info.sweep.points + " points of " +
      info.sweep.name + (info.sweep.log ? " (log)" : "") : " — not swept");
    // How far the file's writer got: its complete points, whether it is finished.
    $("progress").textContent = info.progress ? info.progress.line : "";
    for (const c of view.chosen) {
      const t = typeOf(c.signal, c.member);
      if (t && t.kind !== "struct" && chosenIndex(c.signal, c.member) < 0) {
        state.chosen.push({ signal: c.signal, member: c.member, kind: t.kind, units: t.units || "",
                            color: nextColor() });
      }
    }
    // The structs of the chosen members are shown open.
    for (const c of state.chosen) {
      for (let i = 0; i < c.member.length; i++) state.expanded.add(keyOf(c.signal, c.member.slice(0, i)));
    }
    writeUrl();
    renderSignals();
    if (info.swept) rebuildPanels(); else renderTable(info);
  }

  // -- a non-swept analysis: the table -------------------------------------------------

  function renderTable(info) {
    const box = $("table");
    box.textContent = "";
    const table = document.createElement("table");
    const head = table.createTHead().insertRow();
    for (const h of ["name", "value", "units", "exact", "type", "properties"]) {
      const th = document.createElement("th");
      th.textContent = h;
      head.append(th);
    }
    const body = table.createTBody();
    const match = matcher(state.filter);
    for (const row of info.values) {
      if (!match(row.name)) continue;
      const tr = body.insertRow();
      tr.dataset.signal = row.name;
      const v = row.value;
      const shown = v !== null && typeof v === "object"
        ? formatValue(v.re, row.units, 5, true) + (v.im === null || v.im >= 0 ? " + " : " − ") +
          formatValue(Math.abs(v.im), row.units, 5, true) + "j"
        : (typeof v === "number" ? formatValue(v, row.units, 5, true) : row.text);
      const props = Object.entries(row.properties || {}).map(([k, p]) => k + "=" +
        (typeof p === "object" ? JSON.stringify(p) : p)).join(", ");
      const cells = [row.name, shown, row.units, row.text, row.kind + (row.type ? " (" + row.type + ")" : ""), props];
      cells.forEach((text, i) => {
        const td = tr.insertCell();
        td.textContent = text;
        if (i === 1 || i === 3) td.className = "num";
        if (i === 5) td.className = "props";
      });
    }
    box.append(table);
  }

  // -- the panels --------------------------------------------------------------------

  // What is drawn: one trace per real signal, two per complex one.
  function traces() {
    const out = [];
    for (const c of state.chosen) {
      const label = [c.signal, ...c.member].join(".");
      const key = keyOf(c.signal, c.member);
      if (c.kind === "complex") {
        // Magnitudes of different units never share an axis; phases do.
        const db = c.units ? "dB (" + c.units + ")" : "dB";
        out.push({ chosen: c, key: key + "|db", label, part: "db", units: db, panel: "dB:" + c.units });
        out.push({ chosen: c, key: key + "|phase", label, part: "phase", units: "deg", panel: "deg" });
      } else {
        out.push({ chosen: c, key, label, part: null, units: c.units, panel: "u:" + c.units });
      }
    }
    return out;
  }

  function destroyPanels() {
    for (const p of panels) p.u.destroy();
    panels = [];
    $("panels").textContent = "";
    $("readout").hidden = true;
  }

  function panelWidth() { return Math.max(200, $("panels").clientWidth || 800); }

  function panelHeight(n) {
    const room = window.innerHeight - 190 - 22 * state.chosen.length;
    return Math.max(170, Math.min(380, Math.floor(room / Math.max(1, n))));
  }

  function rebuildPanels() {
    destroyPanels();
    const all = traces();
    if (!state.info || !state.info.swept || all.length === 0) { updateReadout(null); return; }
    const groups = [];
    for (const t of all) {
      let g = groups.find((p) => p.key === t.panel);
      if (!g) { g = { key: t.panel, units: t.units, traces: [] }; groups.push(g); }
      g.traces.push(t);
    }
    const sweep = state.info.sweep;
    const log = sweep.log;
    const height = panelHeight(groups.length);
    groups.forEach((g, i) => {
      const el = document.createElement("div");
      el.className = "panel";
      el.dataset.units = g.units;
      $("panels").append(el);
      const last = i === groups.length - 1;
      const opts = {
        width: panelWidth(),
        height,
        legend: { show: false },
        cursor: {
          sync: { key: "korvel-x", setSeries: false },
          drag: { x: true, y: false, setScale: true },
          bind: { dblclick: () => null },
          points: { show: false },
        },
        // The x range is the page's own: uPlot would widen a log one to whole decades.
        scales: { x: { time: false, distr: log ? 3 : 1, log: 10, auto: false, range: (u, min, max) => [min, max] },
                  y: { auto: true } },
        axes: [
          { values: (u, splits) => xTicks(u, splits, log), splits: log ? logSplits : undefined,
            filter: log ? (u, splits) => splits : undefined,
            label: last ? sweep.name + (sweep.units ? " (" + sweep.units + ")" : "") : undefined,
            size: last ? 50 : 30, space: 60 },
          { values: (u, splits) => ticks(splits, g.units), size: 64,
            label: g.units, labelSize: 18 },
        ],
        series: [{}, ...panelSeries(g.traces)],
        bands: state.runs ? g.traces.map((t, k) => ({ series: [1 + k * (2 + state.lines.length) + 1,
                                                                1 + k * (2 + state.lines.length)],
                                                       fill: withAlpha(t.chosen.color, 0.2) })) : undefined,
        hooks: {
          setScale: [(u, key) => { if (key === "x") onXScale(u); }],
          setCursor: [(u) => {
            const panel = panels.find((p) => p.el === el);
            if (state.runs && panel) hoverRun(panel);
            updateReadout(panel);
          }],
          draw: [drawCursors],
        },
      };
      const u = new uPlot(opts, [[], ...opts.series.slice(1).map(() => [])], el);
      const panel = { key: g.key, units: g.units, traces: g.traces, u, el };
      panels.push(panel);
      bindMouse(panel);
    });
    $("readout").hidden = false;
    fetchTraces();
    refreshCursors();
  }

  // The series of a panel's traces: one line each; over runs, per trace
  // the band's minimum and maximum (filled between) and a thin line per run.
  function panelSeries(list) {
    const out = [];
    for (const t of list) {
      if (!state.runs) {
        out.push({ label: t.label, stroke: t.chosen.color, width: 1.25, points: { show: false } });
        continue;
      }
      const band = () => (activeRun() === null ? t.chosen.color : withAlpha(t.chosen.color, 0.35));
      out.push({ label: t.label + " min", stroke: band, width: 1, points: { show: false } });
      out.push({ label: t.label + " max", stroke: band, width: 1, points: { show: false } });
      for (const r of state.lines) {
        out.push({ label: t.label + " run " + r, width: 1, points: { show: false },
                   stroke: () => lineColor(t.chosen.color, r) });
      }
    }
    return out;
  }

  // "#1f77b4" with an alpha.
  function withAlpha(color, alpha) {
    const v = parseInt(color.slice(1), 16);
    return `rgba(${(v >> 16) & 255},${(v >> 8) & 255},${v & 255},${alpha})`;
  }

  function activeRun() { return state.hover !== null ? state.hover : state.picked; }

  // A run's line: the run under the mouse or picked stands out, the others are dimmed.
  function lineColor(color, r) {
    const active = activeRun();
    if (active === null) return withAlpha(color, 0.6);
    return r === active ? "#000" : withAlpha(color, 0.12);
  }

  // Ticks with SI prefixes; on a log axis every decade is labelled, and the
  // 2 and 5 between them too when fewer than three decades are in view.
  function xTicks(u, splits, log) {
    const units = state.info.sweep.units;
    if (!log) return ticks(splits, units);
    const span = Math.log10(u.scales.x.max / u.scales.x.min);
    const keep = span < 3 ? [1, 2, 5] : [1];
    return splits.map((v) => {
      if (v === null || !(v > 0)) return "";
      const m = Math.round(v / Math.pow(10, Math.floor(Math.log10(v) + 1e-9)));
      return keep.includes(m) ? formatValue(v, units, 3, true) : "";
    });
  }

  // 1, 2, ..., 9 times every power of ten within [min, max]: the grid of a
  // log axis whatever its ends are.
  function logSplits(u, axis, min, max) {
    const out = [];
    if (!(min > 0 && max > min)) return out;
    for (let e = Math.floor(Math.log10(min)); e <= Math.ceil(Math.log10(max)); e++) {
      for (let m = 1; m < 10; m++) {
        const v = Number((m * Math.pow(10, e)).toPrecision(12));
        if (v >= min && v <= max) out.push(v);
      }
    }
    return out;
  }

  function fullRange() {
    const s = state.info.sweep;
    if (s.min === null || s.max === null) return [0, 1];
    if (s.min === s.max) return [s.min - 1, s.max + 1];
    return [s.min, s.max];
  }

  function viewRange() { return state.x || fullRange(); }

  // korvel view --follow: asks the server to read what the file's writer
  // appended, at most twice a second (each poll waits for the answer of
  // the one before and half a second), and redraws when points were added.
  // The user's zoom stays, unless it shows the end: then the view follows
  // the new end.
  async function follow() {
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, 500));
      const name = state.analysis;
      if (!name || !state.info || !state.info.swept) continue;
      let got;
      try {
        got = await (await api("/api/refresh", { analysis: name })).json();
      } catch (e) { showError(e.message); continue; }
      if (state.analysis !== name) continue;
      $("progress").textContent = got.line;
      if (!got.new) continue;
      const atEnd = !state.x || state.x[1] >= fullRange()[1];
      let info;
      try {
        info = await (await api("/api/signals", { analysis: name })).json();
      } catch (e) { showError(e.message); continue; }
      if (state.analysis !== name) continue;
      state.info = info;
      if (atEnd) state.x = null;
      writeUrl();
      rebuildPanels();
    }
  }

  // The x scale of one panel changed (drag, wheel, reset): the others
  // follow, and finer or coarser data is fetched for the new range.
  function onXScale(u) {
    if (applying) return;
    const min = u.scales.x.min;
    const max = u.scales.x.max;
    if (!(Number.isFinite(min) && Number.isFinite(max)) || min >= max) return;
    setRange([min, max], u);
  }

  // A view shows at least this many points across: zooming stops there
  // (further in, every tick would read the same and the view hold nothing).
  const MIN_POINTS = 4;

  // [a, b], or when the exact points fetched show it would hold fewer than
  // MIN_POINTS of them, the narrowest range of MIN_POINTS points around its
  // middle. `xs` are the points of an exact answer (which reach past the view).
  function floorRange(a, b, xs) {
    if (!xs || xs.length < 2) return [a, b];
    let inside = 0;
    for (const x of xs) if (x >= a && x <= b) inside++;
    if (inside >= MIN_POINTS) return [a, b];
    const sorted = Array.from(xs).filter(Number.isFinite).sort((p, q) => p - q);
    if (sorted.length < 2) return [a, b];
    const mid = (a + b) / 2;
    let i = 0;
    while (i + 1 < sorted.length && sorted[i + 1] <= mid) i++;
    let lo = Math.max(0, i - (MIN_POINTS >> 1) + 1);
    const hi = Math.min(sorted.length - 1, lo + MIN_POINTS - 1);
    lo = Math.max(0, hi - MIN_POINTS + 1);
    return [Math.min(a, sorted[lo]), Math.max(b, sorted[hi])];
  }

  function setRange(range, from) {
    const full = fullRange();
    let [a, b] = range;
    if (fetched && fetched.mode === "exact") [a, b] = floorRange(a, b, fetched.x);
    a = Math.max(a, full[0]);
    b = Math.min(b, full[1]);
    if (!(a < b)) return;
    // uPlot reports the scales it was given later (its hooks run batched):
    // the same range again is no change.
    const [c, d] = viewRange();
    const same = Math.abs(a - c) <= 1e-12 * Math.abs(d - c) && Math.abs(b - d) <= 1e-12 * Math.abs(d - c);
    if (same && from) return;
    state.x = (a <= full[0] && b >= full[1]) ? null : [a, b];
    applying = true;
    try {
      for (const p of panels) if (p.u !== from) p.u.setScale("x", { min: a, max: b });
    } finally { applying = false; }
    writeUrl();
    clearTimeout(fetchTimer);
    stats.fetchScheduled = true;
    fetchTimer = setTimeout(fetchTraces, 60);
  }

  // While the server builds the overview of a large trace it answers with a
  // preview; the page asks again this often until the answer is there.
  const PREVIEW_POLL_MS = 300;

  // The progress bar of the overview's build (null hides it).
  function showProgress(fraction) {
    const box = $("progress");
    box.hidden = fraction === null;
    if (fraction === null) return;
    $("progress-bar").value = fraction;
    $("progress-text").textContent = "building the overview of the trace: " + Math.floor(100 * fraction) + "%";
  }

  function decode(buffer, mode, n, count) {
    const all = new Float64Array(buffer);  // the server sends little-endian, as every browser's machine is
    const per = mode === "envelope" ? 2 : 1;
    if (all.length !== n * (1 + per * count)) throw new Error("a trace answer of unexpected length");
    const x = all.subarray(0, n);
    const out = [];
    for (let k = 0; k < count; k++) {
      const at = n + k * per * n;
      out.push({ min: all.subarray(at, at + n), max: per === 2 ? all.subarray(at + n, at + 2 * n) : null });
    }
    return { x, traces: out };
  }

  // An answer over runs: x, then per trace the band's minimum and maximum,
  // then per trace and per line its minimum and maximum.
  function decodeRuns(buffer, n, count, lines) {
    const all = new Float64Array(buffer);
    const x = all.subarray(0, n);
    const out = [];
    for (let k = 0; k < count; k++) {
      const at = n + 2 * k * n;
      out.push({ min: all.subarray(at, at + n), max: all.subarray(at + n, at + 2 * n), lines: [] });
    }
    for (let k = 0; k < count; k++) {
      for (let j = 0; j < lines; j++) {
        const at = n + 2 * count * n + 2 * (k * lines + j) * n;
        out[k].lines.push({ min: all.subarray(at, at + n), max: all.subarray(at + n, at + 2 * n) });
      }
    }
    return { x, traces: out };
  }

  async function fetchTraces() {
    stats.fetchScheduled = false;
    const all = traces();
    if (!all.length || !panels.length) return;
    const [x0, x1] = viewRange();
    const seq = ++fetchSeq;
    stats.fetchesStarted += 1;
    const columns = Math.min(3000, Math.round(panels[0].u.bbox.width / (window.devicePixelRatio || 1)) || 1000);
    const spec = all.map((t) => {
      const s = { signal: t.chosen.signal };
      if (t.chosen.member.length) s.member = t.chosen.member;
      if (t.part) s.part = t.part;
      return s;
    });
    $("status").textContent = "fetching…";
    let answer, buffer;
    try {
      const params = { analysis: state.analysis, traces: JSON.stringify(spec), x0, x1, columns };
      if (state.runs) params.lines = JSON.stringify(state.lines);
      answer = await api("/api/trace", params);
      buffer = await answer.arrayBuffer();
    } catch (e) {
      if (seq === fetchSeq) { showError(e.message); $("status").textContent = ""; }
      return;
    }
    if (seq !== fetchSeq) return;
    const mode = answer.headers.get("X-Korvel-Mode");
    const n = Number(answer.headers.get("X-Korvel-Points"));
    const first = Number(answer.headers.get("X-Korvel-First"));
    const stop = Number(answer.headers.get("X-Korvel-Stop"));
    const total = Number(answer.headers.get("X-Korvel-Total"));
    const got = state.runs ? decodeRuns(buffer, n, all.length, state.lines.length) : decode(buffer, mode, n, all.length);
    const progress = answer.headers.get("X-Korvel-Progress");
    showProgress(mode === "preview" ? Number(progress) : null);
    // A preview is drawn as points; the answer itself follows once the
    // server has built the trace's overview.
    if (mode === "preview") {
      clearTimeout(fetchTimer);
      fetchTimer = setTimeout(() => { if (seq === fetchSeq) fetchTraces(); }, PREVIEW_POLL_MS);
    }
    stats.traceRequests += 1;
    stats.last = { x0, x1, mode, points: n, first, stop, total, bytes: buffer.byteLength,
                   density: (stop - first) / Math.max(1, n), progress: progress === null ? null : Number(progress) };
    // The one answer the page keeps (the panels hold a copy of it drawn).
    fetched = { mode, x: got.x, byTrace: new Map() };
    all.forEach((t, k) => fetched.byTrace.set(t.key, got.traces[k]));
    // Envelope: each column is drawn as a vertical stroke from its minimum
    // to its maximum, so every spike stays visible.
    let xs = got.x;
    if (mode === "envelope") {
      xs = new Float64Array(2 * n);
      for (let i = 0; i < n; i++) { xs[2 * i] = got.x[i]; xs[2 * i + 1] = got.x[i]; }
    }
    applying = true;
    try {
      for (const p of panels) {
        if (state.runs) {
          // min and max of a column drawn as a vertical stroke (envelope), one value a point (exact)
          const column = (min, max, band) => {
            if (mode !== "envelope") return Array.from(min, (v) => (Number.isFinite(v) ? v : null));
            const y = new Array(2 * n);
            for (let i = 0; i < n; i++) {
              const lo = band === "max" ? max[i] : min[i], hi = band === "min" ? min[i] : max[i];
              y[2 * i] = Number.isFinite(lo) ? lo : null;
              y[2 * i + 1] = Number.isFinite(hi) ? hi : null;
            }
            return y;
          };
          const ys = [];
          for (const t of p.traces) {
            const tr = fetched.byTrace.get(t.key);
            ys.push(column(tr.min, tr.min, "min"), column(tr.max, tr.max, "max"));
            for (const line of tr.lines) ys.push(column(line.min, line.max, null));
          }
          p.u.setData([Array.from(xs), ...ys], false);
          p.u.setScale("x", { min: x0, max: x1 });
          continue;
        }
        const ys = p.traces.map((t) => {
          const tr = fetched.byTrace.get(t.key);
          if (mode !== "envelope") return Array.from(tr.min, (v) => (Number.isFinite(v) ? v : null));
          const y = new Array(2 * n);
          for (let i = 0; i < n; i++) {
            const lo = tr.min[i], hi = tr.max[i];
            y[2 * i] = Number.isFinite(lo) ? lo : null;
            y[2 * i + 1] = Number.isFinite(hi) ? hi : null;
          }
          return y;
        });
        p.u.setData([Array.from(xs), ...ys], false);
        p.u.setScale("x", { min: x0, max: x1 });
      }
    } finally { applying = false; }
    $("status").textContent = (mode === "exact" ? "exact points: " + n : mode === "preview" ?
      "a preview of " + n + " of " + total + " points" : "min/max of " + n + " columns over " +
      (stop - first) + " points") + " (" + Math.round(buffer.byteLength / 1024) + " KB)";
    showError("");
    // A view narrower than MIN_POINTS points (a drag across less than a
    // column, a URL) widens to them: the answer's points reach past it.
    if (mode === "exact" && state.x) {
      const [a, b] = floorRange(x0, x1, got.x);
      if (a < x0 || b > x1) setRange([a, b], null);
    }
  }

  // -- mouse: wheel zoom, double click reset, cursors ----------------------------------------

  function bindMouse(panel) {
    const u = panel.u;
    const over = u.over;
    let down = null;
    let pending = null;  // a click waits to see whether it is half of a double click
    over.addEventListener("mousedown", (e) => { down = [e.clientX, e.clientY]; });
    over.addEventListener("click", (e) => {
      if (!down || Math.hypot(e.clientX - down[0], e.clientY - down[1]) > 3) return;
      const x = u.posToVal(e.clientX - over.getBoundingClientRect().left, "x");
      if (state.runs && state.hover !== null && !e.shiftKey) {
        pickRun(state.picked === state.hover ? null : state.hover);
        return;
      }
      const which = e.shiftKey ? "b" : "a";
      clearTimeout(pending);
      if (e.detail > 1) return;
      pending = setTimeout(() => setCursor(which, x), 250);
    });
    over.addEventListener("dblclick", (e) => { e.preventDefault(); clearTimeout(pending); resetZoom(); });
    over.addEventListener("wheel", (e) => {
      e.preventDefault();
      const factor = e.deltaY < 0 ? 0.75 : 1 / 0.75;
      const log = state.info.sweep.log;
      const f = log ? Math.log10 : (v) => v;
      const g = log ? (v) => Math.pow(10, v) : (v) => v;
      // The event's target may be one of uPlot's elements over the plot.
      const at = f(u.posToVal(e.clientX - over.getBoundingClientRect().left, "x"));
      const [a, b] = viewRange().map(f);
      const full = fullRange().map(f);
      let lo = at - (at - a) * factor;
      let hi = at + (b - at) * factor;
      if (hi - lo >= full[1] - full[0]) { lo = full[0]; hi = full[1]; }
      setRange([g(lo), g(hi)], null);
    }, { passive: false });
  }

  function resetZoom() {
    if (!panels.length) return;
    const [a, b] = fullRange();
    setRange([a, b], null);
  }

  async function setCursor(which, x) {
    state.cursors[which] = { x, values: null, index: null };
    redrawPanels();
    await refreshCursor(which);
  }

  async function refreshCursor(which) {
    const c = state.cursors[which];
    const all = traces();
    if (!c || !all.length) { updateReadout(null); return; }
    const spec = all.map((t) => ({ signal: t.chosen.signal, member: t.chosen.member, part: t.part || undefined }));
    try {
      const params = { analysis: state.analysis, traces: JSON.stringify(spec), x: c.x };
      if (state.runs && state.picked !== null) params.run = state.picked;
      const got = await (await api("/api/values", params)).json();
      if (state.cursors[which] !== c) return;
      c.x = got.x;  // the sweep point the cursor stands on
      c.index = got.index;
      c.step = got.step;  // to its nearest neighbour: the digits its x needs
      c.values = new Map(all.map((t, k) => [t.key, got.values[k]]));
      if (got.low) c.band = new Map(all.map((t, k) => [t.key, [got.low[k], got.high[k]]]));
    } catch (e) { showError(e.message); }
    redrawPanels();
    updateReadout(null);
    if (which === "a") refreshHistogram();
    refreshMeasure();
  }

  // -- the measurements between the cursors -----------------------------------------------

  async function refreshMeasure() {
    const box = $("measure");
    const a = state.cursors.a, b = state.cursors.b;
    const all = traces();
    if (!a || !b || !all.length || !Number.isFinite(a.x) || !Number.isFinite(b.x)) {
      state.measured = null;
      box.hidden = true;
      return;
    }
    // Measured between the sweep points the cursors stand on, once both are
    // known (a cursor's x moves onto its point when its values arrive).
    if (a.index === null || b.index === null) return;
    const xa = a.x, xb = b.x;
    const spec = all.map((t) => ({ signal: t.chosen.signal, member: t.chosen.member, part: t.part || undefined }));
    const params = { analysis: state.analysis, traces: JSON.stringify(spec), a: a.x, b: b.x };
    if (state.runs) {
      if (state.picked === null) {
        state.measured = null;
        box.hidden = false;
        box.textContent = "";
        box.insertRow().insertCell().textContent = "measurements: pick a run (click its line or its entry)";
        return;
      }
      params.run = state.picked;
    }
    let got;
    try {
      got = await (await api("/api/measure", params)).json();
    } catch (e) { showError(e.message); return; }
    if (state.cursors.a !== a || state.cursors.b !== b || a.x !== xa || b.x !== xb) return;
    state.measured = got;
    stats.measures += 1;
    renderMeasure(all, got);
  }

  // A measured value, or "NaN (why)".
  function measuredText(m) {
    if (!m) return "";
    if (m.value === null) return "NaN (" + m.reason + ")";
    return m.units === "%" ? formatValue(m.value, "", 4, true) + " %" : withUnits(m.value, m.units, 4);
  }

  function renderMeasure(all, got) {
    const box = $("measure");
    box.textContent = "";
    box.hidden = false;
    const head = box.insertRow();
    for (const h of ["between A and B" + (got.run !== undefined ? " (run " + got.run + ")" : ""),
                     "rise_time", "overshoot"]) {
      const th = document.createElement("th");
      th.textContent = h;
      head.append(th);
    }
    all.forEach((t, k) => {
      const tr = box.insertRow();
      tr.dataset.trace = t.label + (t.part ? "|" + t.part : "");
      tr.insertCell().textContent = t.label + (t.part ? " (" + (t.part === "db" ? "dB" : "phase") + ")" : "");
      for (const name of ["rise_time", "overshoot"]) {
        const m = got.traces[k][name];
        const td = tr.insertCell();
        td.textContent = measuredText(m);
        td.dataset.measure = name;
        if (m.value === null) td.className = "nan";
      }
    });
    if (got.delay) {
      const tr = box.insertRow();
      tr.dataset.trace = "delay";
      tr.insertCell().textContent = "delay " + all[0].label + " → " + all[1].label + " (50 % levels)";
      const td = tr.insertCell();
      td.colSpan = 2;
      td.dataset.measure = "delay";
      td.textContent = measuredText(got.delay);
      if (got.delay.value === null) td.className = "nan";
    }
  }

  // -- runs: the list, the run picked, the histogram at cursor A ---------------------------

  // "0-9, 17" -> [0, ..., 9, 17]; null when it is no such list.
  function parseRuns(text, count) {
    const out = [];
    for (const part of text.split(/[\s,]+/).filter(Boolean)) {
      const m = /^(\d+)(?:-(\d+))?$/.exec(part);
      if (!m) return null;
      const a = Number(m[1]), b = m[2] === undefined ? a : Number(m[2]);
      for (let r = Math.min(a, b); r <= Math.max(a, b) && out.length <= 50; r++) {
        if (r < count && !out.includes(r)) out.push(r);
      }
    }
    return out.slice(0, 50);
  }

  function setLines(lines) {
    state.lines = lines;
    if (state.hover !== null && !lines.includes(state.hover)) state.hover = null;
    renderRuns();
    rebuildPanels();
  }

  function renderRuns() {
    const list = $("runs");
    list.textContent = "";
    if (!state.runs) return;
    for (const r of state.lines) {
      const run = state.runs.runs[r];
      const li = document.createElement("li");
      li.className = "item" + (r === state.picked ? " on" : "");
      li.dataset.run = String(r);
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = "run " + r;
      const meta = document.createElement("span");
      meta.className = "meta";
      meta.textContent = run.path.split("/").pop();
      li.append(name, meta);
      li.addEventListener("mouseenter", () => setHover(r));
      li.addEventListener("mouseleave", () => setHover(null));
      li.addEventListener("click", () => pickRun(state.picked === r ? null : r));
      list.append(li);
    }
    renderRunInfo();
  }

  function renderRunInfo() {
    const box = $("run-info");
    box.textContent = "";
    const r = activeRun();
    if (!state.runs || r === null) return;
    const run = state.runs.runs[r];
    box.dataset.run = String(r);
    const title = document.createElement("div");
    title.className = "path";
    title.textContent = "run " + r + (r === state.picked ? " (picked)" : "") + ": " + run.path;
    box.append(title);
    const table = document.createElement("table");
    for (const [k, v] of Object.entries(run.parameters)) {
      const tr = table.insertRow();
      tr.dataset.parameter = k;
      tr.insertCell().textContent = k;
      tr.insertCell().textContent = typeof v === "number" ? formatValue(v, "", 6, true) : String(v);
    }
    box.append(table);
  }

  function setHover(r) {
    if (state.hover === r) return;
    state.hover = r;
    renderRunInfo();
    redrawPanels();
  }

  function pickRun(r) {
    state.picked = r;
    state.hover = null;
    renderRuns();
    redrawPanels();
    refreshCursors();
    if (!state.cursors.a && !state.cursors.b) refreshMeasure();
  }

  // The line nearest the mouse (within a few pixels) in a panel, hovered.
  const HOVER_PX = 6;
  function hoverRun(panel) {
    const u = panel.u;
    const left = u.cursor.left, top = u.cursor.top;
    if (!fetched || !(left >= 0) || !(top >= 0) || !fetched.x.length) { setHover(null); return; }
    let i = nearest(fetched.x, u.posToVal(left, "x"));
    let best = null, bestDist = HOVER_PX;
    for (const t of panel.traces) {
      const tr = fetched.byTrace.get(t.key);
      if (!tr || !tr.lines) continue;
      tr.lines.forEach((line, j) => {
        const a = u.valToPos(line.min[i], "y"), b = u.valToPos(line.max[i], "y");
        if (!Number.isFinite(a) || !Number.isFinite(b)) return;
        const d = top < Math.min(a, b) ? Math.min(a, b) - top : top > Math.max(a, b) ? top - Math.max(a, b) : 0;
        if (d <= bestDist) { bestDist = d; best = state.lines[j]; }
      });
    }
    setHover(best);
  }

  async function refreshHistogram() {
    const box = $("histogram-box");
    const a = state.cursors.a;
    const all = traces();
    if (!state.runs || !a || !all.length || !Number.isFinite(a.x)) { box.hidden = true; state.histogram = null; return; }
    const t = all[0];
    const params = { signal: t.chosen.signal, x: a.x, bins: 20 };
    if (t.part) params.part = t.part;
    let got;
    try {
      got = await (await api("/api/histogram", params)).json();
    } catch (e) { showError(e.message); return; }
    if (state.cursors.a !== a) return;
    state.histogram = got;
    stats.histograms += 1;
    box.hidden = false;
    drawHistogram(t, got);
  }

  function drawHistogram(t, got) {
    const sweep = state.info.sweep;
    const counted = got.counts.reduce((s, c) => s + c, 0);
    $("histogram-title").textContent = t.label + " at " + sweep.name + " = " + withUnits(got.x, sweep.units) +
      " over " + counted + " runs" + (got.missing ? " (" + got.missing + " without a number)" : "");
    const canvas = $("histogram");
    const ratio = window.devicePixelRatio || 1;
    const width = Math.min(600, panelWidth());
    canvas.style.width = width + "px";
    canvas.style.height = "160px";
    canvas.width = width * ratio;
    canvas.height = 160 * ratio;
    const ctx = canvas.getContext("2d");
    ctx.scale(ratio, ratio);
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, width, 160);
    const n = got.counts.length;
    if (!n) return;
    const top = Math.max(...got.counts), pad = 24, h = 160 - 2 * pad;
    const bar = (width - 2 * pad) / n;
    const pickedValue = state.picked !== null ? got.values[state.picked] : null;
    for (let k = 0; k < n; k++) {
      const y = h * got.counts[k] / Math.max(1, top);
      const holds = pickedValue !== null && pickedValue !== undefined && pickedValue >= got.edges[k] &&
        (pickedValue < got.edges[k + 1] || k === n - 1);
      ctx.fillStyle = holds ? "#000" : t.chosen.color;
      ctx.fillRect(pad + k * bar + 1, pad + h - y, Math.max(1, bar - 2), y);
    }
    ctx.fillStyle = "#444";
    ctx.font = "11px sans-serif";
    ctx.fillText(withUnits(got.edges[0], t.units, 4), pad, 160 - 6);
    const last = withUnits(got.edges[n], t.units, 4);
    ctx.fillText(last, width - pad - ctx.measureText(last).width, 160 - 6);
    ctx.fillText(String(top), 2, pad);
  }

  function refreshCursors() { for (const w of ["a", "b"]) if (state.cursors[w]) refreshCursor(w); }

  function redrawPanels() { for (const p of panels) p.u.redraw(false, false); }

  function drawCursors(u) {
    const ctx = u.ctx;
    for (const [w, color] of [["a", "#333"], ["b", "#c0392b"]]) {
      const c = state.cursors[w];
      if (!c || !Number.isFinite(c.x)) continue;
      const px = u.valToPos(c.x, "x", true);
      if (px < u.bbox.left || px > u.bbox.left + u.bbox.width) continue;
      ctx.save();
      ctx.strokeStyle = color;
      ctx.lineWidth = 1.5 * (window.devicePixelRatio || 1);
      ctx.setLineDash([6, 4]);
      ctx.beginPath();
      ctx.moveTo(px, u.bbox.top);
      ctx.lineTo(px, u.bbox.top + u.bbox.height);
      ctx.stroke();
      ctx.fillStyle = color;
      ctx.font = `${12 * (window.devicePixelRatio || 1)}px sans-serif`;
      ctx.fillText(w.toUpperCase(), px + 4, u.bbox.top + 12 * (window.devicePixelRatio || 1));
      ctx.restore();
    }
  }

  // -- the readout: values at the mouse, at the cursors, and their differences ---------------

  // The fetched point (exact) or column (envelope) nearest to x.
  function nearest(xs, x) {
    let lo = 0, hi = xs.length - 1;
    if (hi < 0) return -1;
    const down = xs[hi] < xs[0];
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if ((xs[mid] <= x) !== down) lo = mid; else hi = mid;
    }
    return Math.abs(xs[hi] - x) < Math.abs(xs[lo] - x) ? hi : lo;
  }

  // The distance between the fetched points (exact) or columns near x.
  function mouseStep(x) {
    if (!fetched || fetched.x.length < 2) return 0;
    const i = nearest(fetched.x, x);
    const j = i + 1 < fetched.x.length ? i + 1 : i - 1;
    return Math.abs(fetched.x[j] - fetched.x[i]);
  }

  function mouseValue(x, t) {
    if (x === null || !fetched) return null;
    let tr = fetched.byTrace.get(t.key);
    if (!tr) return null;
    let i = nearest(fetched.x, x);
    if (i < 0) return null;
    if (tr.lines) {  // over runs: the run hovered or picked, else the band
      const j = state.lines.indexOf(activeRun());
      if (j >= 0) tr = tr.lines[j];
      else if (fetched.mode !== "envelope") return withUnits(tr.min[i], t.units) + " … " + withUnits(tr.max[i], t.units);
    }
    if (fetched.mode !== "envelope") return withUnits(tr.min[i], t.units);
    // The column that holds x: the last one starting at or before it.
    if (fetched.x[i] > x && i > 0 && fetched.x[0] < fetched.x[fetched.x.length - 1]) i -= 1;
    const lo = tr.min[i], hi = tr.max[i];
    return lo === hi ? withUnits(lo, t.units) : withUnits(lo, t.units) + " … " + withUnits(hi, t.units);
  }

  function updateReadout(panel) {
    const table = $("readout");
    const all = traces();
    table.hidden = !all.length;
    if (!all.length) return;
    const hovered = panel || null;
    const units = state.info.sweep.units;
    const a = state.cursors.a, b = state.cursors.b;
    const rows = [];
    let xMouse = null;
    if (hovered && hovered.u.cursor.left >= 0 && hovered.u.cursor.idx !== null && hovered.u.cursor.idx !== undefined) {
      xMouse = hovered.u.posToVal(hovered.u.cursor.left, "x");
    }
    rows.push(["", "at mouse", "A", "B", "B − A", "1/Δ"].map((s) => ({ text: s, th: true })));
    const dx = a && b ? b.x - a.x : null;
    // An x with the digits that tell it from its neighbouring points.
    const xText = (x, step) => withUnits(x, units, digitsFor(x, step, 5));
    const steps = [a, b].filter((c) => c && c.step).map((c) => c.step);
    rows.push([{ text: state.info.sweep.name },
               { text: xMouse === null ? "" : xText(xMouse, mouseStep(xMouse)) },
               { text: a ? xText(a.x, a.step) : "" }, { text: b ? xText(b.x, b.step) : "" },
               { text: dx === null ? "" : withUnits(dx, units, digitsFor(dx, Math.min(...steps), 5)) },
               { text: dx === null || dx === 0 || state.info.sweep.log ? "" :
                 withUnits(1 / Math.abs(dx), units === "s" ? "Hz" : units ? "1/" + units : "") }]);
    for (const t of all) {
      const m = mouseValue(xMouse, t);
      let va = a && a.values ? a.values.get(t.key) : undefined;
      let vb = b && b.values ? b.values.get(t.key) : undefined;
      const bandText = (c) => {
        const lh = c && c.band ? c.band.get(t.key) : undefined;
        return lh ? withUnits(lh[0], t.units) + " … " + withUnits(lh[1], t.units) : "";
      };
      if (state.runs && state.picked === null) {
        rows.push([{ text: t.label + " (band)", color: t.chosen.color }, { text: m || "" },
                   { text: bandText(a) }, { text: bandText(b) }, { text: "" }, { text: "" }]);
        continue;
      }
      const u = t.units;
      const name = t.label + (t.part ? " (" + (t.part === "db" ? "dB" : "phase") + ")" : "");
      rows.push([{ text: name, color: t.chosen.color },
                 { text: m || "" },
                 { text: va === undefined ? "" : withUnits(va, u) },
                 { text: vb === undefined ? "" : withUnits(vb, u) },
                 { text: va === undefined || vb === undefined || va === null || vb === null ? "" :
                   withUnits(vb - va, u) }, { text: "" }]);
    }
    table.textContent = "";
    for (const r of rows) {
      const tr = table.insertRow();
      for (const cell of r) {
        const el = document.createElement(cell.th ? "th" : "td");
        el.textContent = cell.text;
        if (cell.color) {
          const sw = document.createElement("span");
          sw.className = "swatch";
          sw.style.cssText = `display:inline-block;width:10px;height:10px;margin-right:6px;background:${cell.color}`;
          el.prepend(sw);
        }
        tr.append(el);
      }
    }
  }

  // -- save PNG -------------------------------------------------------------------------

  // One image of every panel, under a line naming the signals in their colours.
  function pngDataUrl() {
    if (!panels.length) return null;
    const ratio = window.devicePixelRatio || 1;
    const canvases = panels.map((p) => p.u.ctx.canvas);
    const width = Math.max(...canvases.map((c) => c.width));
    const head = Math.round(24 * ratio);
    const height = head + canvases.reduce((s, c) => s + c.height, 0);
    const out = document.createElement("canvas");
    out.width = width;
    out.height = height;
    const ctx = out.getContext("2d");
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, width, height);
    ctx.font = `${13 * ratio}px sans-serif`;
    let x = 8 * ratio;
    ctx.fillStyle = "#222";
    const title = $("title").textContent + ":  ";
    ctx.fillText(title, x, 16 * ratio);
    x += ctx.measureText(title).width;
    for (const c of state.chosen) {
      ctx.fillStyle = c.color;
      const text = [c.signal, ...c.member].join(".") + "   ";
      ctx.fillText(text, x, 16 * ratio);
      x += ctx.measureText(text).width;
    }
    let y = head;
    for (const c of canvases) { ctx.drawImage(c, 0, y); y += c.height; }
    return out.toDataURL("image/png");
  }

  function savePng() {
    const url = pngDataUrl();
    if (!url) { showError("nothing to save: choose a signal first"); return; }
    const a = document.createElement("a");
    a.href = url;
    a.download = (state.analysis || "korvel").replace(/[^\w.-]+/g, "_") + ".png";
    document.body.append(a);
    a.click();
    a.remove();
  }

  // -- start ------------------------------------------------------------------------------

  async function start() {
    $("search").addEventListener("input", (e) => {
      state.filter = e.target.value;
      renderSignals();
      if (state.info && !state.info.swept) renderTable(state.info);
    });
    $("reset").addEventListener("click", resetZoom);
    $("clear-cursors").addEventListener("click", () => {
      state.cursors = { a: null, b: null };
      redrawPanels();
      updateReadout(null);
      refreshMeasure();
      refreshHistogram();
    });
    $("save").addEventListener("click", savePng);
    let resizeTimer = null;
    window.addEventListener("resize", () => {
      clearTimeout(resizeTimer);
      stats.fetchScheduled = true;
      resizeTimer = setTimeout(() => {
        for (const p of panels) p.u.setSize({ width: panelWidth(), height: panelHeight(panels.length) });
        fetchTraces();
      }, 150);
    });
    try {
      state.listing = await (await api("/api/analyses")).json();
      setPrefixRule(state.listing.prefixable);
    } catch (e) {
      showError(e.message);
      return;
    }
    $("path").textContent = state.listing.path;
    if (state.listing.follow) follow();
    if (state.listing.runs !== null && state.listing.runs !== undefined) {
      try {
        state.runs = await (await api("/api/runs")).json();
      } catch (e) { showError(e.message); return; }
      state.lines = state.runs.spread;
      $("runs-box").hidden = false;
      $("lines-input").addEventListener("change", (e) => {
        const text = e.target.value.trim();
        const lines = text ? parseRuns(text, state.runs.count) : state.runs.spread;
        if (lines === null) { showError("runs drawn: numbers and ranges like 0-9, 17"); return; }
        showError("");
        setLines(lines);
      });
      const skipped = $("skipped");
      $("skipped-box").hidden = !state.runs.skipped.length;
      for (const text of state.runs.skipped) {
        const li = document.createElement("li");
        li.textContent = text;
        skipped.append(li);
      }
      renderRuns();
    }
    document.title = state.listing.path + " — korvel view";
    const view = readUrl();
    const names = state.listing.analyses.map((a) => a.name);
    if (!names.length) { showError("no PSF file in " + state.listing.path); renderAnalyses(); return; }
    const name = names.includes(view.analysis) ? view.analysis : names[0];
    if (name !== view.analysis) { view.chosen = []; view.x = null; }
    await selectAnalysis(name, view);
  }

  window.korvelView = { state, stats, pngDataUrl, resetZoom, setRange, setCursor, pickRun, setLines,
                        panels: () => panels, fetched: () => fetched };
  start();
})();
