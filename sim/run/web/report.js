// The flight report's page: the run's data (the JSON in #orvane-data) into the linked time
// charts, the timeline, the path from above, from the side and in 3D, and the spectra. Every
// element it fills is in the page already, with its heading; it adds the notes that say what the
// charts would otherwise be misread as.
//
// For a test through the page: body[data-charts] counts the charts drawn, body[data-errors] is
// set by any script error, body[data-render-ms] is the time to interactive; "#zoom=A,B" in the
// address zooms the first time chart to A..B s once drawn, as a user's drag would.
(function () {
  'use strict';
  const t0 = performance.now();
  const C = OrvaneCharts;
  const data = JSON.parse(document.getElementById('orvane-data').textContent);
  const t = data.t, col = data.col;
  const n = t.length;
  const $ = id => document.getElementById(id);
  const width = Math.min(1100, Math.max(600, document.body.clientWidth - 40));

  function note(afterId, html) {
    const p = document.createElement('p');
    p.className = 'note';
    p.innerHTML = html;
    $(afterId).insertAdjacentElement('afterend', p);
  }
  function mean(a, from, to) {
    let s = 0, k = 0;
    for (let i = 0; i < n; ++i)
      if (t[i] >= from && t[i] < to) {
        s += a[i];
        ++k;
      }
    return k ? s / k : null;
  }

  // In flight: the controller's loops run and the vehicle is off the ground.
  const inFlight = t.map((_, i) => col.fsm_state[i] === 2 && col.on_ground[i] === 0);

  // Markers: the run's events and the pilot's steps.
  const events = data.events.map(e => ({t: e.t, name: e.name + (e.detail ? ': ' + e.detail : ''),
                                        short: e.detail && e.kind !== 'vehicle' ? e.detail : e.name}))
      .concat(data.pilot.map(p => ({t: p.t, name: 'pilot: ' + p.text, short: p.text,
                                     color: 'rgba(150,110,0,0.7)'})))
      .sort((a, b) => a.t - b.t);
  const group = new C.TimeGroup({events, width, onHover: tm => hover(tm)});
  let view3d = null;
  const paths = [];
  function hover(tm) {
    for (const p of paths) p.setTime(tm);
    if (view3d && tm !== null) view3d.setTime(tm);
  }

  let drawn = 0;
  function chart(parent, id, def) {
    const div = document.createElement('div');
    div.className = 'chart';
    div.id = id;
    $(parent).appendChild(div);
    group.add(div, def, t);
    ++drawn;
    return div;
  }

  // ---- tracking
  for (const d of C.tracking) {
    if (!(d.est in col)) continue;
    chart('tracking', 'chart_' + d.id, C.trackingDef(d, col, inFlight));
  }
  const armedAt = data.events.find(e => e.name === 'armed');
  {
    const at = armedAt ? armedAt.t : t[n - 1];
    const est = mean(col.est_yaw_deg, at - 0.5, at), tru = mean(col.yaw_deg, at - 0.5, at);
    if (est !== null)
      note('chart_yaw_agl',
           `The firmware's yaw starts at the heading its estimator settles on with no magnetic ` +
           `field (${est.toFixed(1)} deg here before arming), the truth at the scenario's ` +
           `heading (${tru.toFixed(1)} deg): compare turns, not values.`);
    let minVel = 0, minAt = 0;
    for (let i = 0; i < n && t[i] < at; ++i)
      if (col.est_vel_mps[i] < minVel) {
        minVel = col.est_vel_mps[i];
        minAt = t[i];
      }
    if (minVel < -1)
      note('chart_vel',
           `Before arming the firmware's vertical speed swings to ${minVel.toFixed(1)} m/s ` +
           `(at ${minAt.toFixed(2)} s) while the vehicle stands still: that transient is the ` +
           `firmware's own height estimate, not the vehicle.`);
  }
  note('chart_pit_agl',
       'Each RMS is over the time in flight (controller running, off the ground). ' +
       '"estimate - truth" is the firmware\'s attitude error about that axis only: pit is about ' +
       'body x, rol about body y.');
  if (col.sp_rol_omg_dps.every(v => v === 0) && col.sp_rol_agl_deg.some(v => v !== 0))
    note('chart_rol_agl',
         'The rol angle loop never moved its output (a zero gain in the parameters): the rol ' +
         'rate set-point stays 0 whatever the rol angle set-point says.');

  // ---- motors: pulse widths on the range they spread over in flight, the mixer's limits drawn.
  {
    const us = [1, 2, 3, 4].map(i => col['motor' + i + '_us']);
    const lim = data.limits;
    const toUs = m => 4000 * (0.21 * m + 0.275);
    let lo = Infinity, hi = -Infinity;
    for (let i = 0; i < n; ++i) {
      if (!inFlight[i]) continue;
      for (const m of us)
        if (m[i] > 0) {
          lo = Math.min(lo, m[i]);
          hi = Math.max(hi, m[i]);
        }
    }
    const period = data.decimation.period_s * data.decimation.every;
    const atLimit = [1, 2, 3, 4].map(i => {
      const u = col['mix' + i + '_unclamped'];
      let low = 0, high = 0;
      for (let k = 0; k < n; ++k) {
        if (col.fsm_state[k] !== 2) continue;
        if (u[k] < lim.mix_min) ++low;
        if (u[k] > lim.mix_max) ++high;
      }
      return `motor ${i} ${(low * period).toFixed(2)} s low, ${(high * period).toFixed(2)} s high`;
    });
    const levels = [{value: toUs(lim.mix_min), label: `lower limit ${toUs(lim.mix_min).toFixed(0)} us`},
                    {value: toUs(lim.mix_max), label: `upper limit ${toUs(lim.mix_max).toFixed(0)} us`}];
    const def = {
      title: 'Motor pulses | time at a mixer limit while running: ' + atLimit.join('; '),
      unit: 'us',
      series: us.map((v, i) => ({label: `motor ${i + 1} (motor${i + 1}_us)`, values: v,
                                 color: C.colors.motors[i], decimals: 1})),
      levels,
    };
    if (lo < hi) {
      const pad = Math.max(10, 0.15 * (hi - lo));
      def.yRange = [lo - pad, hi + pad];
    }
    chart('motors', 'chart_motors', def);
    const shown = levels.filter(l => def.yRange && l.value >= def.yRange[0] && l.value <= def.yRange[1]);
    note('chart_motors',
         `The range is the in-flight spread of the pulses (${lo.toFixed(0)} .. ${hi.toFixed(0)} us); ` +
         `the mixer's limits are ${levels.map(l => l.value.toFixed(0)).join(' and ')} us` +
         (shown.length === 2 ? ' (dotted).' : ', ' + (shown.length ? 'one' : 'both') +
          ' outside it; zoom out with the wheel to see them.') +
         ' A pulse of 0 is a stopped channel. Time at a limit counts the rows whose mixer sum ' +
         '(mixN_unclamped) passed it.');
    chart('motors', 'chart_mix', {
      title: 'Mixer outputs before their limits',
      unit: 'fraction',
      series: [1, 2, 3, 4].map(i => ({label: `mix${i}_unclamped`, values: col[`mix${i}_unclamped`],
                                      color: C.colors.motors[i - 1]})),
      levels: [{value: lim.mix_min, label: 'min_output'}, {value: lim.mix_max, label: 'max_output'}],
    });
    chart('motors', 'chart_outputs', {
      title: 'Loop outputs',
      unit: 'fraction',
      series: [
        {label: 'collective (out_throttle)', values: col.out_throttle, color: '#000'},
        {label: 'vertical loop (thrust)', values: col.thrust, color: C.colors.extra[0]},
        {label: 'pit torque (out_pit)', values: col.out_pit, color: C.colors.extra[1]},
        {label: 'rol torque (out_rol)', values: col.out_rol, color: C.colors.extra[2]},
        {label: 'yaw torque (out_yaw)', values: col.out_yaw, color: C.colors.extra[3]},
      ],
    });
  }

  // ---- sticks and the command record
  chart('sticks', 'chart_sticks', {
    title: 'Sticks (transmitter) and the command record (as the firmware put it on its queue)',
    unit: 'stick / command',
    series: [
      {label: 'pilot_throttle', values: col.pilot_throttle, color: '#000'},
      {label: 'pilot_yaw', values: col.pilot_yaw, color: C.colors.extra[0]},
      {label: 'pilot_pitch', values: col.pilot_pitch, color: C.colors.extra[1]},
      {label: 'pilot_roll', values: col.pilot_roll, color: C.colors.extra[2]},
      {label: 'cmd_throttle', values: col.cmd_throttle, color: '#000', dash: [4, 3]},
      {label: 'cmd_yaw', values: col.cmd_yaw, color: C.colors.extra[0], dash: [4, 3]},
      {label: 'cmd_pit', values: col.cmd_pit, color: C.colors.extra[1], dash: [4, 3]},
      {label: 'cmd_rol', values: col.cmd_rol, color: C.colors.extra[2], dash: [4, 3]},
    ],
  });

  // ---- timeline: one lane per state
  {
    const motorsOn = i => [1, 2, 3, 4].some(k => col['motor' + k + '_cmd'][i] > 0);
    const lanes = [
      {name: 'armed', spans: C.spans(t, i => col.armed[i] === 1)},
      {name: 'spinning up', spans: C.spans(t, i => col.fsm_state[i] === 1)},
      {name: 'loops running', spans: C.spans(t, i => col.fsm_state[i] === 2)},
      {name: 'motors turning', spans: C.spans(t, motorsOn)},
      {name: 'in the air', spans: C.spans(t, i => col.on_ground[i] === 0)},
      {name: 'receiver online', spans: C.spans(t, i => col.cmd_online[i] === 1)},
      {name: 'lockoutput', spans: C.spans(t, i => col.cmd_lockoutput[i] === 1)},
      {name: 'stop', spans: C.spans(t, i => col.cmd_stop[i] === 1)},
      {name: 'pilot steps', instants: data.pilot},
      {name: 'link events', instants: data.events.filter(e => e.kind === 'link')
                                           .map(e => ({t: e.t, text: e.detail}))},
      {name: 'fault switches', instants: data.events.filter(e => e.kind === 'fault')
                                              .map(e => ({t: e.t, text: e.detail}))},
    ];
    const div = document.createElement('div');
    div.className = 'chart';
    div.id = 'chart_timeline';
    $('timeline').appendChild(div);
    group.addLanes(div, lanes, t, 'Timeline');
    ++drawn;
    const list = document.createElement('ul');
    list.className = 'events';
    for (const e of events) {
      const li = document.createElement('li');
      li.textContent = `${e.t.toFixed(3)} s  ${e.name}`;
      list.appendChild(li);
    }
    $('timeline').appendChild(list);
  }

  // ---- position
  {
    const dist = t.map((_, i) => Math.hypot(col.x_m[i], col.y_m[i]));
    const half = Math.floor((width - 20) / 2);
    const top = document.createElement('div');
    top.className = 'chart half';
    top.id = 'chart_top';
    const side = document.createElement('div');
    side.className = 'chart half';
    side.id = 'chart_side';
    $('position').appendChild(top);
    $('position').appendChild(side);
    // Seen from above with north up: world y (west) to the left, so the x axis of the chart is
    // minus y.
    paths.push(C.pathChart(top, {title: 'From above (north up, west left)', x: col.y_m.map(v => -v),
                                 y: col.x_m, t, xlabel: 'east (minus world y), m',
                                 ylabel: 'north (world x), m', equal: true, width: half}));
    paths.push(C.pathChart(side, {title: 'From the side: height against distance from the start',
                                  x: dist, y: col.z_m, t, xlabel: 'horizontal distance, m',
                                  ylabel: 'height (world z), m', width: half}));
    drawn += 2;
    const v = document.createElement('div');
    v.id = 'view3d';
    $('position').appendChild(v);
    view3d = OrvaneView3D.create(v, {t, x: col.x_m, y: col.y_m, z: col.z_m, pit: col.pit_deg,
                                     rol: col.rol_deg, yaw: col.yaw_deg, on_ground: col.on_ground},
                                 {width, height: 520});
    let far = 0;
    for (const d of dist) far = Math.max(far, d);
    note('view3d', `The true path in the world frame, ${far.toFixed(1)} m at the farthest from ` +
                   'the start: green the path, grey its shadow on the ground, small airframes ' +
                   'its attitude along the way (nose red, body z blue), the black one at the ' +
                   'time under the cursor of any time chart. Axes at the start: x north red, ' +
                   'y west green, z up blue. Drag to turn, wheel to zoom, right-drag to pan.');
  }

  // ---- spectra
  {
    const s = data.psd;
    const mk = (id, title, unit, chans, names) => {
      const div = document.createElement('div');
      div.className = 'chart';
      div.id = id;
      $('spectra').appendChild(div);
      const series = [{label: 'frequency (Hz)'}];
      const d = [s.f];
      chans.forEach((c, i) => {
        series.push({label: names[i], stroke: C.colors.motors[i], width: 1.25, points: {show: false}});
        // Log scales take no zeros.
        d.push(c.map(v => (v > 0 ? v : null)));
      });
      new uPlot({
        title, width, height: 260,
        scales: {x: {time: false}, y: {distr: 3}},
        axes: [{label: 'frequency (Hz)', labelSize: 20},
               {label: unit, labelSize: 24, size: 70,
                values: (u, splits) => splits.map(v => (v == null ? '' : v.toExponential(0)))}],
        series,
        cursor: {points: {show: false}},
      }, d, div);
      div.dataset.rows = String(s.f.length);
      div.dataset.series = String(chans.filter(c => c.some(v => v > 0)).length);
      ++drawn;
    };
    mk('chart_psd_gyro', `Gyroscope, power spectral density in flight (${s.segments} segments)`,
       '(deg/s)^2/Hz', s.gyro, ['x (gyro x)', 'y (gyro y)', 'z (gyro z)']);
    mk('chart_psd_accl', `Accelerometer, power spectral density in flight (${s.segments} segments)`,
       'g^2/Hz', s.accl, ['x (accl x)', 'y (accl y)', 'z (accl z)']);
    note('chart_psd_accl',
         `From the firmware's own samples as it published them (${s.fs.toFixed(0)} Hz) over ` +
         `${s.air_s.toFixed(1)} s in flight: Welch's method, ${s.segment} samples a segment ` +
         `(${(s.fs / s.segment).toFixed(2)} Hz a bin), Hann window, half overlap, each ` +
         "segment's mean taken off. A peak is vibration or a limit cycle at that frequency." +
         (s.segments ? '' : ' No whole segment in flight: nothing to show.'));
  }

  document.body.dataset.charts = String(drawn);
  const m = /#zoom=([-\d.]+),([-\d.]+)/.exec(location.hash);
  if (m) group.zoom(parseFloat(m[1]), parseFloat(m[2]));
  // A link to a section (#position, say) is followed once the charts have taken their room.
  const section = /^#([a-z_0-9]+)$/.exec(location.hash);
  if (section && $(section[1])) $(section[1]).scrollIntoView();
  document.body.dataset.renderMs = (performance.now() - t0).toFixed(0);
  document.body.dataset.loadMs = performance.now().toFixed(0);
})();
