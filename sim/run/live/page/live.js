// The live page: shows the flight as the runner streams it, on the report's charts and 3D view
// (charts.js, view3d.js) fed row by row, and, when this page has the sticks, sends the pilot's
// hands from the keyboard (mode 2) or a gamepad.
'use strict';

const $ = (id) => document.getElementById(id);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const round3 = (v) => Math.round(v * 1000) / 1000 + 0;

const state = {
  connected: false, role: 'none', page: 0, columns: [], col: {}, t: 0, pace: 0, ended: null,
  rows: 0, refused: [], frames: 0, fps: 0, lastRow: null, events: 0, fresh: false, errors: [],
};

// A script error stops whatever raised it, often for good (a chart that threw while drawing stays
// as it was): kept for the status, so that a test or a user sees it instead of a frozen chart.
window.addEventListener('error', (e) => state.errors.push(String(e.message)));
window.addEventListener('unhandledrejection', (e) => state.errors.push(String(e.reason)));

// ---- connection

let ws = null;
let seq = 0;

function connect() {
  ws = new WebSocket(`ws://${location.host}/ws`);
  ws.onopen = () => {
    state.connected = true;
    setText('conn', 'connected', 'good');
    ws.send(JSON.stringify({ type: 'hello' }));
  };
  ws.onclose = (e) => {
    state.connected = false;
    setText('conn', state.ended ? 'run ended' : `disconnected (${e.reason || e.code})`, 'bad');
    $('take').hidden = true;
    $('stop').hidden = true;
  };
  ws.onmessage = (e) => {
    let m;
    try { m = JSON.parse(e.data); } catch (err) { return; }
    if (m.type === 'config') onConfig(m);
    else if (m.type === 'role') onRole(m);
    else if (m.type === 'pilot') onPilot(m);
    else if (m.type === 'tick') onTick(m);
    else if (m.type === 'refused') { state.refused.push(m.reason); addEvent(state.t, `refused: ${m.reason}`); }
    else if (m.type === 'end') onEnd(m);
  };
}

function onConfig(m) {
  state.columns = m.columns;
  m.columns.forEach((c, i) => { state.col[c] = i; });
  document.title = `Orvane live: ${m.scenario}`;
  if (!views.cols) makeViews();
}

function onRole(m) {
  state.page = m.page;
  onPilot(m);
  if (state.role === 'pilot') sendHands(null, true);
}

function onPilot(m) {
  const pilot = m.pilot;
  state.role = state.page && pilot === state.page ? 'pilot' : 'watcher';
  const who = pilot === 'joystick' ? 'the host joystick' : pilot ? `page ${pilot}` : 'nobody';
  setText('role', state.role === 'pilot' ? 'you have the sticks' : `watching; sticks: ${who}`,
          state.role === 'pilot' ? 'good' : 'warn');
  $('take').hidden = state.role === 'pilot' || pilot !== null;
  $('stop').hidden = state.role !== 'pilot';
}

function onTick(m) {
  state.t = m.t;
  state.pace = m.pace;
  $('t').textContent = m.t.toFixed(1);
  $('pace').textContent = m.waiting ? 'waiting for a pilot' : `${m.pace.toFixed(2)}x of ${m.asked_pace}x`;
  setText('link', m.pilot_lost ? 'pilot lost: receiver failsafe' : '', 'bad');
  onRows(m.rows);
  for (const e of m.events) {
    addEvent(e.t, e.text);
    if (views.group) views.group.events.push({ t: e.t, name: e.text, short: e.text });
  }
  if (m.latency_ms !== undefined) $('latency').textContent = `${m.latency_ms.toFixed(1)} ms`;
  state.hands = m.hands;
}

function onEnd(m) {
  state.ended = m;
  addEvent(m.t, `run ended (${m.reason}); run hash ${m.hash}` +
                (m.recorded ? `; recorded as ${m.recorded}` : ''));
  setText('conn', 'run ended', 'warn');
}

function setText(id, text, cls) {
  const el = $(id);
  el.textContent = text;
  if (cls !== undefined) el.className = cls;  // '' clears a warning colour set before
}

function addEvent(t, text) {
  const li = document.createElement('li');
  li.textContent = `${t.toFixed(2)} s  ${text}`;
  $('events').prepend(li);
  state.events++;
}

// ---- rows into the views: the log's columns as they grow, the charts and the 3D view on them

// A few minutes of rows stay for the charts (to look back at); the 3D view keeps its own path.
const keepRows = 30000;
const views = { cols: null, track: null, group: null, view3d: null };

function chartWidth() {
  return Math.max(300, $('charts').clientWidth - 16);
}

function makeViews() {
  const cols = {};
  for (const c of state.columns) cols[c] = [];
  views.cols = cols;
  if (window.OrvaneCharts && window.uPlot) {
    const colors = OrvaneCharts.colors;
    const g = new OrvaneCharts.TimeGroup({ follow_s: 20, width: chartWidth() });
    // Redrawn many times a second: lines one pixel wide, which a browser strokes far faster than
    // wider ones when they zigzag as the motors do (a software-drawn page fell from 60 frames a
    // second to 8 with the report's 1.25).
    const chart = (id, def) => {
      def.series.forEach((s) => { s.width = 1; });
      return g.add($(id), Object.assign({ height: 170 }, def), cols.t_s);
    };
    chart('chart_height', {
      title: 'height', unit: 'm',
      series: [
        { label: 'truth (z_m)', values: cols.z_m, color: colors.truth },
        { label: 'firmware estimate (est_alt_m)', values: cols.est_alt_m, color: colors.estimate },
      ],
    });
    chart('chart_attitude', {
      title: 'attitude: pit (about body x) and rol (about body y), the firmware\'s estimates and its angle set-points',
      unit: 'deg',
      series: [
        { label: 'pit set-point', values: cols.sp_pit_agl_deg, color: colors.setpoint },
        { label: 'pit estimate', values: cols.est_pit_deg, color: colors.estimate },
        { label: 'rol set-point', values: cols.sp_rol_agl_deg, color: colors.setpoint, dash: [5, 3] },
        { label: 'rol estimate', values: cols.est_rol_deg, color: colors.estimate, dash: [5, 3] },
      ],
    });
    chart('chart_motors', {
      title: 'motor pulses', unit: 'us',
      series: [1, 2, 3, 4].map((i) => ({ label: `motor ${i}`, values: cols[`motor${i}_us`],
                                         color: colors.motors[i - 1], decimals: 0 })),
    });
    views.group = g;
  } else {
    $('charts').prepend('No charts: the chart library did not load.');
  }
  views.track = { t: cols.t_s, x: cols.x_m, y: cols.y_m, z: cols.z_m, pit: cols.pit_deg,
                  rol: cols.rol_deg, yaw: cols.yaw_deg, on_ground: cols.on_ground };
  try {
    views.view3d = OrvaneView3D.create($('view3d'), views.track,
                                       { follow: true, every_s: 1, max_poses: 60, min_step_m: 0.02, height: 360 });
  } catch (err) {  // the rest of the page works without the 3D view
    views.view3d = null;
    $('view3d').textContent = `No 3D view: ${err.message}`;
  }
}

function onRows(rows) {
  if (!rows.length || !views.cols) return;
  const cols = views.cols, names = state.columns;
  const from = cols.t_s.length;
  for (const r of rows) {
    for (let k = 0; k < names.length; k++) cols[names[k]].push(r[k]);
    state.rows++;
  }
  state.lastRow = rows[rows.length - 1];
  if (views.view3d) views.view3d.append(views.track, from, cols.t_s.length);
  // Dropped in chunks, in place: the charts hold these very arrays.
  if (cols.t_s.length > keepRows + 5000)
    for (const n of names) cols[n].splice(0, cols.t_s.length - keepRows);
  state.fresh = true;
}

function showRow() {
  const r = state.lastRow;
  if (!r) return;
  const c = state.col;
  const yes = (v) => (v ? 'yes' : 'no');
  $('swc').textContent = ['up', 'mid', 'down'][r[c.switch_c]];
  const fsm = ['waiting for the gesture', 'spinning up', 'running'][r[c.fsm_state]];
  setText('armed', r[c.armed] ? `yes: ${fsm}` : 'no', r[c.armed] ? 'good' : '');
  setText('online', r[c.cmd_online] ? 'online' : 'offline', r[c.cmd_online] ? '' : 'bad');
  setText('lock', r[c.cmd_lockoutput] ? 'set: motors at 0' : 'clear', r[c.cmd_lockoutput] ? 'bad' : '');
  setText('stopflag', r[c.cmd_stop] ? 'set: motors off' : 'clear', r[c.cmd_stop] ? 'bad' : '');
  $('height').textContent = `${r[c.z_m].toFixed(2)} m (estimate ${r[c.est_alt_m].toFixed(2)})`;
  $('motors').textContent = motors(r).map((v) => v.toFixed(0)).join(' ');
  drawStick('stick-left', [r[c.pilot_yaw], r[c.pilot_throttle] * 2 - 1], [r[c.cmd_yaw], r[c.cmd_throttle] * 2 - 1]);
  drawStick('stick-right', [r[c.pilot_roll], r[c.pilot_pitch]], [r[c.cmd_rol], r[c.cmd_pit]]);
}

function motors(r) {
  const c = state.col;
  return [r[c.motor1_us], r[c.motor2_us], r[c.motor3_us], r[c.motor4_us]];
}

function drawStick(id, sent, decoded) {
  const cv = $(id);
  const g = cv.getContext('2d');
  const w = cv.width, h = cv.height;
  g.clearRect(0, 0, w, h);
  g.strokeStyle = '#90a4ae';
  g.strokeRect(10, 10, w - 20, h - 20);
  g.beginPath(); g.moveTo(w / 2, 10); g.lineTo(w / 2, h - 10); g.moveTo(10, h / 2); g.lineTo(w - 10, h / 2); g.stroke();
  const dot = (p, colour, size) => {
    g.fillStyle = colour;
    g.beginPath();
    g.arc(w / 2 + p[0] * (w / 2 - 10), h / 2 - p[1] * (h / 2 - 10), size, 0, 2 * Math.PI);
    g.fill();
  };
  dot(sent, '#1e88e5', 8);
  dot(decoded, '#e53935', 4);
}

// ---- input: keyboard (mode 2) and gamepad

const held = new Set();
const hands = { throttle: 0, yaw: 0, pitch: 0, roll: 0, switch_c: 'up' };
let sent = null;
let lastKeyMs = null;

const keyRoles = {
  KeyW: 'thr+', KeyS: 'thr-', KeyX: 'thr0', KeyA: 'yaw-', KeyD: 'yaw+',
  KeyI: 'pit+', ArrowUp: 'pit+', KeyK: 'pit-', ArrowDown: 'pit-',
  KeyJ: 'rol-', ArrowLeft: 'rol-', KeyL: 'rol+', ArrowRight: 'rol+',
  KeyG: 'gesture', Digit1: 'c-up', Digit2: 'c-mid', Digit3: 'c-down',
};

function onKey(e, down) {
  const role = keyRoles[e.code];
  if (!role || e.ctrlKey || e.metaKey || e.altKey) return;
  e.preventDefault();
  if (down && e.repeat) return;
  if (down) held.add(role); else held.delete(role);
  if (down) {
    if (role === 'thr0') hands.throttle = 0;
    if (role === 'thr+') hands.throttle = clamp(hands.throttle + 0.05, 0, 1);
    if (role === 'thr-') hands.throttle = clamp(hands.throttle - 0.05, 0, 1);
    if (role === 'c-up') hands.switch_c = 'up';
    if (role === 'c-mid') hands.switch_c = 'mid';
    if (role === 'c-down') hands.switch_c = 'down';
  }
  lastKeyMs = performance.timeOrigin + e.timeStamp;
  keyboardSticks(0);
  sendHands(lastKeyMs);
}

// Keys move the sticks as a thumb would: centred sticks go to full travel and back in a quarter
// of a second; the throttle stays where it is left and runs its travel in two seconds.
const springRate = 4, throttleRate = 0.5;
let keyboardUsed = false;

function toward(v, target, step) { return v < target ? Math.min(target, v + step) : Math.max(target, v - step); }

function keyboardSticks(dt) {
  if (held.size) keyboardUsed = true;
  if (!keyboardUsed) return;
  const axis = (plus, minus) => (held.has(plus) ? 1 : 0) - (held.has(minus) ? 1 : 0);
  if (held.has('thr+')) hands.throttle = clamp(hands.throttle + throttleRate * dt, 0, 1);
  if (held.has('thr-')) hands.throttle = clamp(hands.throttle - throttleRate * dt, 0, 1);
  hands.yaw = toward(hands.yaw, axis('yaw+', 'yaw-'), springRate * dt);
  hands.pitch = toward(hands.pitch, axis('pit+', 'pit-'), springRate * dt);
  hands.roll = toward(hands.roll, axis('rol+', 'rol-'), springRate * dt);
  if (held.has('gesture')) {
    hands.throttle = 0; hands.yaw = 1; hands.pitch = -1; hands.roll = -1;
  } else if (dt === 0 && !held.has('yaw+') && !held.has('yaw-') && hands.yaw === 1 &&
             hands.pitch === -1 && hands.roll === -1) {
    hands.yaw = 0; hands.pitch = 0; hands.roll = 0;  // letting go of the gesture
  }
}

// Gamepad (the browser's standard mapping), mode 2: left stick yaw and throttle (the stick's
// upper half is the throttle's travel, so a sprung stick let go holds the height), right stick
// roll and pitch; d-pad up / left or right / down: switch C; Start held: the arming gesture.
const padCal = JSON.parse(localStorage.getItem('orvane-pad') || 'null') ||
               { centre: [0, 0, 0, 0], span: [1, 1, 1, 1] };
let padIndex = null, calibrating = null;

function padAxis(p, i) {
  const v = (p.axes[i] - padCal.centre[i]) / (padCal.span[i] || 1);
  return Math.abs(v) < 0.05 ? 0 : clamp(v, -1, 1);
}

function gamepadSticks(now) {
  const pads = navigator.getGamepads ? navigator.getGamepads() : [];
  const p = padIndex !== null ? pads[padIndex] : [...pads].find((x) => x && x.connected);
  if (!p) { $('pad').textContent = 'no gamepad'; $('calibrate').hidden = true; return false; }
  padIndex = p.index;
  $('pad').textContent = `gamepad: ${p.id}`;
  $('calibrate').hidden = false;
  if (calibrating) { calibrate(p, now); return false; }
  if (!p.buttons.some((b) => b.pressed) && !p.axes.some((a, i) => i < 4 && Math.abs(a - padCal.centre[i]) > 0.1) &&
      !padUsed) return false;
  padUsed = true;
  hands.yaw = padAxis(p, 0);
  hands.throttle = clamp(-padAxis(p, 1), 0, 1);
  hands.roll = padAxis(p, 2);
  hands.pitch = -padAxis(p, 3);
  const b = (i) => p.buttons[i] && p.buttons[i].pressed;
  if (b(12)) hands.switch_c = 'up';
  if (b(14) || b(15)) hands.switch_c = 'mid';
  if (b(13)) hands.switch_c = 'down';
  if (b(9)) { hands.throttle = 0; hands.yaw = 1; hands.pitch = -1; hands.roll = -1; }
  return true;
}
let padUsed = false;

// Two steps: the sticks left at rest for a second (their centres), then moved around their full
// travel for five (their spans).
function calibrate(p, now) {
  const c = calibrating;
  if (c.step === 'centre') {
    for (let i = 0; i < 4; i++) c.sum[i] += p.axes[i];
    c.n++;
    $('cal-step').textContent = 'leave the sticks at rest';
    if (now - c.since > 1000) { c.step = 'span'; c.since = now; }
  } else {
    for (let i = 0; i < 4; i++) {
      c.lo[i] = Math.min(c.lo[i], p.axes[i]);
      c.hi[i] = Math.max(c.hi[i], p.axes[i]);
    }
    $('cal-step').textContent = 'move both sticks around their full travel';
    if (now - c.since > 5000) {
      const centre = c.sum.map((s) => s / c.n);
      padCal.centre = centre;
      padCal.span = centre.map((m, i) => Math.max(0.2, Math.min(c.hi[i] - m, m - c.lo[i])));
      localStorage.setItem('orvane-pad', JSON.stringify(padCal));
      $('cal-step').textContent = 'calibrated';
      calibrating = null;
    }
  }
}

function sendHands(keyMs, always) {
  if (!ws || ws.readyState !== 1 || state.role !== 'pilot') return;
  const h = { throttle: round3(hands.throttle), yaw: round3(hands.yaw), pitch: round3(hands.pitch),
              roll: round3(hands.roll), switch_c: hands.switch_c };
  if (!always && sent && h.throttle === sent.throttle && h.yaw === sent.yaw &&
      h.pitch === sent.pitch && h.roll === sent.roll && h.switch_c === sent.switch_c) return;
  sent = h;
  const m = Object.assign({ type: 'sticks', seq: ++seq }, h);
  if (keyMs) m.key_ms = keyMs;
  ws.send(JSON.stringify(m));
}

// ---- the frame loop

let lastFrame = performance.now(), fpsSince = lastFrame, fpsFrames = 0;

function frame(now) {
  const dt = Math.min(0.1, (now - lastFrame) / 1000);
  lastFrame = now;
  state.frames++;
  fpsFrames++;
  if (now - fpsSince >= 1000) {
    state.fps = fpsFrames * 1000 / (now - fpsSince);
    $('fps').textContent = state.fps.toFixed(0);
    fpsSince = now;
    fpsFrames = 0;
  }
  if (!gamepadSticks(now)) keyboardSticks(dt);
  sendHands(null);
  if (state.fresh) {
    state.fresh = false;
    if (views.group) views.group.refresh();
    showRow();
  }
  requestAnimationFrame(frame);
}

// What a test (or a curious pilot in the console) can read.
window.orvaneLive = {
  status() {
    const r = state.lastRow, c = state.col;
    return {
      connected: state.connected, role: state.role, t: state.t, pace: state.pace,
      rows: state.rows, fps: state.fps, frames: state.frames, refused: state.refused,
      armed: r ? !!r[c.armed] : false, z: r ? r[c.z_m] : 0, motors: r ? motors(r) : [],
      hands: Object.assign({}, hands), ended: state.ended, events: state.events,
      // The shared views as their elements say: rows each chart holds, how often the group drew,
      // the 3D view's state and its path's points.
      charts: Object.fromEntries(['height', 'attitude', 'motors'].map((k) => {
        const d = $(`chart_${k}`).dataset;
        return [k, { rows: Number(d.rows || 0), series: Number(d.series || 0), xmax: Number(d.xmax || 0) }];
      })),
      draws: views.group ? views.group.draws : 0, group_key: views.group ? views.group.key : '',
      following: views.group ? views.group.following : false,
      errors: state.errors.slice(),
      view3d: $('view3d').dataset.view3d || 'none',
      path_points: Number($('view3d').dataset.points || 0),
    };
  },
};

window.addEventListener('DOMContentLoaded', () => {
  window.addEventListener('resize', () => {
    if (views.group) views.group.resize(chartWidth());
    if (views.view3d) views.view3d.resize($('view3d').clientWidth);
  });
  window.addEventListener('keydown', (e) => onKey(e, true));
  window.addEventListener('keyup', (e) => onKey(e, false));
  window.addEventListener('blur', () => { held.clear(); keyboardSticks(0); sendHands(null); });
  $('take').onclick = () => ws && ws.send(JSON.stringify({ type: 'take_control' }));
  $('stop').onclick = () => ws && ws.send(JSON.stringify({ type: 'stop' }));
  $('calibrate').onclick = () => {
    calibrating = { step: 'centre', since: performance.now(), sum: [0, 0, 0, 0], n: 0,
                    lo: [1, 1, 1, 1], hi: [-1, -1, -1, -1] };
  };
  connect();
  requestAnimationFrame(frame);
});
