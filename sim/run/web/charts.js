// Time charts of a flight on uPlot: one group shares zoom, pan and hover across its charts, draws
// the run's events as markers on each, and has a timeline of named lanes. Shared by the report and
// the live page; it knows the log's column names (docs/log.md) and nothing of either page.
//
// A finished flight:
//   const g = new OrvaneCharts.TimeGroup({events, onHover: t => ...});
//   g.add(element, {title, unit, series: [{label, values, color}]}, t);
// A flight as it comes: the group is made with {follow_s}, its charts over arrays that grow (t and
// every series' values appended to, events pushed to g.events), and g.refresh() shows what came
// (once a frame will do). The charts show the last follow_s seconds until the user zooms or pans;
// a double click follows again.
//
// Each chart's element carries what a test can read from the page: data-rows, data-series (series
// with data), data-markers (event times drawn, s), data-xmin/data-xmax (the time range shown).
(function (global) {
  'use strict';

  const colors = {
    setpoint: '#d62728',
    estimate: '#1f77b4',
    truth: '#2ca02c',
    extra: ['#9467bd', '#ff7f0e', '#8c564b', '#e377c2', '#7f7f7f', '#17becf', '#bcbd22'],
    motors: ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728'],
    marker: 'rgba(90,90,90,0.75)',
    limit: 'rgba(200,0,0,0.55)',
  };

  function finite(v) {
    return v !== null && v !== undefined && Number.isFinite(v);
  }

  // Root mean square of a - b over the rows where mask is true; null without such rows.
  function rms(a, b, mask) {
    let s = 0, n = 0;
    for (let i = 0; i < a.length; ++i) {
      if (mask && !mask[i]) continue;
      const d = a[i] - b[i];
      if (!Number.isFinite(d)) continue;
      s += d * d;
      ++n;
    }
    return n ? Math.sqrt(s / n) : null;
  }

  function scaled(values, k) {
    if (k === undefined || k === 1) return values;
    return values.map(v => v * k);
  }

  // Zoom with the wheel about the cursor, pan with shift-drag or the middle button; a drag selects
  // a time span to zoom to and a double click shows the whole run (uPlot's own).
  function zoomPanPlugin(group) {
    return {
      hooks: {
        ready: u => {
          const over = u.over;
          // After uPlot's own double click (the whole run): a streamed group follows again.
          if (group.follow_s) over.addEventListener('dblclick', () => group.followAgain());
          over.addEventListener('wheel', e => {
            e.preventDefault();
            const x = u.scales.x;
            const at = u.posToVal(e.offsetX, 'x');
            const k = e.deltaY < 0 ? 0.8 : 1.25;
            u.setScale('x', {min: at - (at - x.min) * k, max: at + (x.max - at) * k});
          }, {passive: false});
          over.addEventListener('mousedown', e => {
            if (!(e.button === 1 || (e.button === 0 && e.shiftKey))) return;
            e.preventDefault();
            e.stopPropagation();
            const x0 = e.clientX, min0 = u.scales.x.min, max0 = u.scales.x.max;
            const perPx = (max0 - min0) / u.bbox.width * devicePixelRatio;
            const move = m => {
              const d = (m.clientX - x0) * perPx;
              u.setScale('x', {min: min0 - d, max: max0 - d});
            };
            const up = () => {
              document.removeEventListener('mousemove', move);
              document.removeEventListener('mouseup', up);
            };
            document.addEventListener('mousemove', move);
            document.addEventListener('mouseup', up);
          }, true);
        },
      },
    };
  }

  // Vertical dashed lines at the events, labelled at the top, staggered so close ones stay legible.
  function markersPlugin(group, el, labels) {
    return {
      hooks: {
        draw: u => {
          const ctx = u.ctx, x = u.scales.x, top = u.bbox.top, h = u.bbox.height;
          const drawn = [];
          ctx.save();
          ctx.font = `${Math.round(10 * devicePixelRatio)}px sans-serif`;
          ctx.textBaseline = 'top';
          let lastPx = -1e9, row = 0;
          for (const ev of group.events) {
            if (ev.t < x.min || ev.t > x.max) continue;
            const px = Math.round(u.valToPos(ev.t, 'x', true));
            ctx.strokeStyle = ev.color || colors.marker;
            ctx.setLineDash([4 * devicePixelRatio, 3 * devicePixelRatio]);
            ctx.lineWidth = devicePixelRatio;
            ctx.beginPath();
            ctx.moveTo(px, top);
            ctx.lineTo(px, top + h);
            ctx.stroke();
            row = px - lastPx < 70 * devicePixelRatio ? (row + 1) % 3 : 0;
            lastPx = px;
            ctx.fillStyle = ev.color || colors.marker;
            if (labels) ctx.fillText(ev.short || ev.name, px + 3, top + 2 + row * 12 * devicePixelRatio);
            drawn.push(ev.t.toFixed(3));
          }
          ctx.restore();
          el.dataset.markers = drawn.join(' ');
        },
      },
    };
  }

  // Horizontal lines at fixed values (a mixer's limits, say), dotted, named at the right.
  function levelsPlugin(levels) {
    return {
      hooks: {
        draw: u => {
          const ctx = u.ctx, y = u.scales.y;
          ctx.save();
          ctx.font = `${Math.round(10 * devicePixelRatio)}px sans-serif`;
          for (const l of levels) {
            if (l.value < y.min || l.value > y.max) continue;
            const py = Math.round(u.valToPos(l.value, 'y', true));
            ctx.strokeStyle = l.color || colors.limit;
            ctx.setLineDash([2 * devicePixelRatio, 2 * devicePixelRatio]);
            ctx.lineWidth = 1.5 * devicePixelRatio;
            ctx.beginPath();
            ctx.moveTo(u.bbox.left, py);
            ctx.lineTo(u.bbox.left + u.bbox.width, py);
            ctx.stroke();
            ctx.fillStyle = l.color || colors.limit;
            ctx.textAlign = 'right';
            ctx.fillText(l.label, u.bbox.left + u.bbox.width - 4, py - 3);
          }
          ctx.restore();
        },
      },
    };
  }

  class TimeGroup {
    // events: [{t, name, short, detail}], drawn on every chart; onHover(t or null) as the cursor
    // moves on any chart; width: the charts' width in CSS pixels.
    constructor(opts) {
      this.events = (opts && opts.events) || [];
      this.onHover = (opts && opts.onHover) || null;
      this.width = (opts && opts.width) || 1000;
      this.charts = [];
      this.elements = [];
      this.syncing = false;
      this.follow_s = (opts && opts.follow_s) || 0;
      this.following = this.follow_s > 0;
      this.draws = 0;
      this.key = 'orvane-' + Math.random().toString(36).slice(2);
    }

    options(el, def, extraPlugins) {
      const group = this;
      const series = [{label: 'time (s)', value: (u, v) => (v == null ? '' : v.toFixed(3) + ' s')}];
      for (const s of def.series) {
        series.push({
          label: s.label,
          stroke: s.color,
          width: s.width || 1.25,
          dash: s.dash,
          paths: s.step ? uPlot.paths.stepped({align: 1}) : undefined,
          points: {show: false},
          value: (u, v) => (v == null ? '' : v.toFixed(s.decimals === undefined ? 3 : s.decimals)),
        });
      }
      const y = def.yRange ? {range: () => def.yRange} : {};
      if (def.log) y.distr = 3;
      return {
        title: def.title,
        width: this.width,
        height: def.height || 230,
        scales: {x: {time: false}, y},
        axes: [
          {label: 'virtual time (s)', labelSize: 20},
          {label: def.unit, labelSize: 24, size: 60, values: def.yValues},
        ],
        series,
        legend: {live: true},
        cursor: {
          sync: {key: group.key},
          drag: {x: true, y: false, setScale: true},
          points: {show: false},
        },
        plugins: [zoomPanPlugin(group), markersPlugin(group, el, !def.noMarkerLabels)]
                     .concat(def.levels ? [levelsPlugin(def.levels)] : [])
                     .concat(extraPlugins || []),
        hooks: {
          setScale: [
            (u, key) => {
              if (key !== 'x') return;
              el.dataset.xmin = u.scales.x.min.toFixed(3);
              el.dataset.xmax = u.scales.x.max.toFixed(3);
              if (group.syncing) return;
              // Not the group's own step along a stream: the user looks at another span.
              group.following = false;
              group.syncing = true;
              for (const other of group.charts)
                if (other !== u) other.setScale('x', {min: u.scales.x.min, max: u.scales.x.max});
              group.syncing = false;
            },
          ],
          draw: [() => ++group.draws],
          setCursor: [
            u => {
              if (!group.onHover) return;
              const i = u.cursor.idx;
              group.onHover(i == null ? null : u.data[0][i]);
            },
          ],
        },
      };
    }

    // A time chart of def.series over the times t. def: {title, unit, series: [{label, values,
    // color, dash, width, step, decimals}], yRange, levels: [{value, label}], height, log}.
    add(el, def, t, extraPlugins) {
      const data = [t];
      let withData = 0;
      for (const s of def.series) {
        data.push(s.values);
        if (s.values.some(finite)) ++withData;
      }
      el.dataset.rows = String(t.length);
      el.dataset.series = String(withData);
      const following = this.following;  // a new chart's own first range is not the user's
      const u = new uPlot(this.options(el, def, extraPlugins), data, el);
      this.following = following;
      this.charts.push(u);
      this.elements.push(el);
      return u;
    }

    // The rows appended to the charts' arrays since the last call drawn; while following, the
    // time range moves on to the newest.
    refresh() {
      this.syncing = true;
      this.charts.forEach((u, k) => {
        const el = this.elements[k];
        const t = u.data[0];
        const seen = [t.length, t[t.length - 1]];
        if (u.orvaneSeen && u.orvaneSeen[0] === seen[0] && u.orvaneSeen[1] === seen[1]) return;
        u.orvaneSeen = seen;
        if (this.following && t.length) {
          // The newest follow_s seconds; until there are as many, the line grows from the left.
          const min = Math.max(t[0], t[t.length - 1] - this.follow_s);
          u.batch(() => {
            u.setData(u.data);
            u.setScale('x', {min, max: min + this.follow_s});
          });
        } else {
          u.setData(u.data, false);  // drawn when the user's span moves
        }
        el.dataset.rows = String(t.length);
        let withData = 0;
        for (let i = 1; i < u.data.length; ++i)
          if (u.data[i].length && finite(u.data[i][u.data[i].length - 1])) ++withData;
        el.dataset.series = String(Math.max(withData, Number(el.dataset.series)));
      });
      this.syncing = false;
    }

    followAgain() {
      this.following = this.follow_s > 0;
      for (const u of this.charts) u.orvaneSeen = null;
      this.refresh();
    }

    resize(width) {
      this.width = width;
      for (const u of this.charts) u.setSize({width, height: u.height});
    }

    // A timeline: one lane per state, named on the axis, filled where the state holds; instants
    // (link events, faults, pilot steps) as ticks in their lanes with their text on hover.
    // lanes: [{name, spans: [[t0, t1], ...], instants: [{t, text}], color}].
    addLanes(el, lanes, t, title) {
      const n = lanes.length;
      const laneOf = {};
      lanes.forEach((l, i) => (laneOf[l.name] = i));
      const plugin = {
        hooks: {
          draw: u => {
            const ctx = u.ctx, x = u.scales.x;
            ctx.save();
            lanes.forEach((l, i) => {
              const y0 = u.valToPos(n - i - 0.15, 'y', true), y1 = u.valToPos(n - i - 0.85, 'y', true);
              ctx.fillStyle = l.color || colors.extra[i % colors.extra.length];
              for (const [a, b] of l.spans || []) {
                if (b < x.min || a > x.max) continue;
                const pa = u.valToPos(Math.max(a, x.min), 'x', true);
                const pb = u.valToPos(Math.min(b, x.max), 'x', true);
                ctx.fillRect(pa, y0, Math.max(pb - pa, devicePixelRatio), y1 - y0);
              }
              for (const ev of l.instants || []) {
                if (ev.t < x.min || ev.t > x.max) continue;
                const p = u.valToPos(ev.t, 'x', true);
                ctx.fillRect(p - devicePixelRatio, y0, 3 * devicePixelRatio, y1 - y0);
              }
            });
            ctx.restore();
          },
        },
      };
      const def = {
        title,
        unit: '',
        height: 40 + 26 * n,
        yRange: [0, n],
        noMarkerLabels: true,
        series: [],
      };
      const opts = this.options(el, def, [plugin]);
      // Lane names as the y axis's labels, one per lane, at its middle.
      opts.axes[1] = {
        size: 130,
        splits: () => lanes.map((l, i) => n - i - 0.5),
        values: () => lanes.map(l => l.name),
        grid: {show: false},
        ticks: {show: false},
      };
      opts.legend = {show: false};
      const following = this.following;
      const u = new uPlot(opts, [t], el);
      this.following = following;
      el.dataset.rows = String(t.length);
      el.dataset.series = String(lanes.filter(l => (l.spans && l.spans.length) ||
                                                   (l.instants && l.instants.length)).length);
      el.dataset.lanes = lanes.map(l => l.name).join('|');
      this.charts.push(u);
      this.elements.push(el);
      return u;
    }

    zoom(min, max) {
      if (this.charts.length) this.charts[0].setScale('x', {min, max});
    }
  }

  // Spans of t where pred(i) holds: [[t0, t1], ...].
  function spans(t, pred) {
    const out = [];
    let start = null;
    for (let i = 0; i < t.length; ++i) {
      const on = pred(i);
      if (on && start === null) start = t[i];
      if (!on && start !== null) {
        out.push([start, t[i]]);
        start = null;
      }
    }
    if (start !== null) out.push([start, t[t.length - 1]]);
    return out;
  }

  // A path chart (not against time): y against x for the rows, with equal scales when `equal`;
  // uPlot's scatter mode. A marker dot follows setTime().
  function pathChart(el, def) {
    const xs = def.x, ys = def.y;
    // uPlot thins a path by pixel columns, which only works for a rising x: keep the path under
    // that, thinning evenly here instead.
    const keep = Math.max(1, Math.ceil(xs.length / 1500));
    const px = [], py = [], pt = [];
    for (let i = 0; i < xs.length; i += keep) {
      px.push(xs[i]);
      py.push(ys[i]);
      pt.push(def.t[i]);
    }
    let xr = [Math.min(...px), Math.max(...px)], yr = [Math.min(...py), Math.max(...py)];
    const pad = r => {
      const span = Math.max(r[1] - r[0], 1);
      return [r[0] - 0.08 * span, r[1] + 0.08 * span];
    };
    xr = pad(xr);
    yr = pad(yr);
    const w = def.width || 480, h = def.height || 360;
    if (def.equal) {
      // Metres the same on both axes.
      const perPx = Math.max((xr[1] - xr[0]) / (w - 80), (yr[1] - yr[0]) / (h - 80));
      const cx = (xr[0] + xr[1]) / 2, cy = (yr[0] + yr[1]) / 2;
      xr = [cx - perPx * (w - 80) / 2, cx + perPx * (w - 80) / 2];
      yr = [cy - perPx * (h - 80) / 2, cy + perPx * (h - 80) / 2];
    }
    let at = null;
    const u = new uPlot({
      mode: 2,
      title: def.title,
      width: w,
      height: h,
      legend: {show: false},
      cursor: {show: false, drag: {x: false, y: false}},
      scales: {x: {time: false, range: () => xr}, y: {range: () => yr}},
      axes: [{label: def.xlabel, labelSize: 20}, {label: def.ylabel, labelSize: 24, size: 60}],
      series: [{}, {label: def.title, stroke: def.color || colors.truth, width: 1.5,
                    paths: uPlot.paths.linear(), points: {show: false}}],
      hooks: {
        draw: [u => {
          const ctx = u.ctx;
          ctx.save();
          // Where the run starts and, on hover, where the vehicle is.
          const dot = (x, y, c, r) => {
            ctx.fillStyle = c;
            ctx.beginPath();
            ctx.arc(u.valToPos(x, 'x', true), u.valToPos(y, 'y', true), r * devicePixelRatio, 0,
                    2 * Math.PI);
            ctx.fill();
          };
          dot(px[0], py[0], '#333', 3);
          if (at !== null) dot(px[at], py[at], colors.setpoint, 5);
          ctx.restore();
        }],
      },
    }, [null, [px, py]], el);
    el.dataset.rows = String(px.length);
    el.dataset.series = px.length ? '1' : '0';
    return {
      uplot: u,
      setTime(t) {
        if (t === null) {
          at = null;
        } else {
          let lo = 0, hi = pt.length - 1;
          while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (pt[mid] < t) lo = mid + 1; else hi = mid;
          }
          at = lo;
        }
        u.redraw(false, false);
      },
    };
  }

  // The tracking charts of the flight controller: set-point, the firmware's estimate and the
  // truth of each loop, by log column. `k` turns a column into the loop's own sign: the rol and
  // yaw rate loops feed back minus the gyroscope's y and z rates.
  const tracking = [
    {id: 'pit_agl', title: 'pit angle (about body x)', unit: 'deg', sp: 'sp_pit_agl_deg',
     est: 'est_pit_deg', truth: 'pit_deg'},
    {id: 'rol_agl', title: 'rol angle (about body y)', unit: 'deg', sp: 'sp_rol_agl_deg',
     est: 'est_rol_deg', truth: 'rol_deg'},
    {id: 'pit_omg', title: 'pit rate (gyro x)', unit: 'deg/s', sp: 'sp_pit_omg_dps',
     est: 'est_gyro_x_dps', truth: 'rate_x_dps'},
    {id: 'rol_omg', title: 'rol rate (minus gyro y, as the loop feeds it back)', unit: 'deg/s',
     sp: 'sp_rol_omg_dps', est: 'est_gyro_y_dps', truth: 'rate_y_dps', k: -1},
    {id: 'yaw_omg', title: 'yaw rate (minus gyro z, as the loop feeds it back)', unit: 'deg/s',
     sp: 'sp_yaw_omg_dps', est: 'est_gyro_z_dps', truth: 'rate_z_dps', k: -1},
    {id: 'vel', title: 'vertical speed', unit: 'm/s', sp: 'sp_vel_mps', est: 'est_vel_mps',
     truth: 'vz_mps'},
    {id: 'alt', title: 'height (no height loop: nothing to track)', unit: 'm', est: 'est_alt_m',
     truth: 'z_m'},
    {id: 'yaw_agl', title: 'yaw angle (no yaw angle loop)', unit: 'deg', est: 'est_yaw_deg',
     truth: 'yaw_deg'},
  ];

  // One tracking chart's definition from the columns `col` (name -> values), with the RMS of the
  // tracking error (set-point less estimate, set-point less truth) and of the estimate's error
  // over the rows of `mask` in its title.
  function trackingDef(d, col, mask) {
    const k = d.k || 1;
    const sp = d.sp ? col[d.sp] : null;
    const est = scaled(col[d.est], k), truth = scaled(col[d.truth], k);
    const parts = [];
    const fmt = v => (v === null ? 'n/a' : v.toFixed(2));
    if (sp) {
      parts.push(`set-point - estimate ${fmt(rms(sp, est, mask))}`);
      parts.push(`set-point - truth ${fmt(rms(sp, truth, mask))}`);
    }
    if (d.id !== 'yaw_agl') parts.push(`estimate - truth ${fmt(rms(est, truth, mask))}`);
    const sign = k === -1 ? 'minus ' : '';
    const series = [];
    if (sp) series.push({label: `set-point (${d.sp})`, values: sp, color: colors.setpoint, width: 1.5});
    series.push({label: `firmware estimate (${sign}${d.est})`, values: est, color: colors.estimate});
    series.push({label: `truth (${sign}${d.truth})`, values: truth, color: colors.truth});
    return {
      id: d.id,
      title: d.title + (parts.length ? ` | RMS in flight, ${d.unit}: ` + parts.join(', ') : ''),
      unit: d.unit,
      series,
    };
  }

  global.OrvaneCharts = {colors, rms, spans, scaled, TimeGroup, pathChart, tracking, trackingDef};
})(window);
