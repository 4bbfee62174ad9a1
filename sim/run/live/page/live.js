// The live page: shows the flight as the runner streams it and, when this page has the sticks,
// sends the pilot's hands from the keyboard (mode 2) or a gamepad.
'use strict';

const $ = (id) => document.getElementById(id);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const round3 = (v) => Math.round(v * 1000) / 1000 + 0;

const state = {
  connected: false, role: 'none', page: 0, columns: [], col: {}, t: 0, pace: 0, ended: null,
  rows: 0, refused: [], frames: 0, fps: 0, lastRow: null, events: 0,
};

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
  for (const r of m.rows) onRow(r);
  for (const e of m.events) addEvent(e.t, e.text);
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
  if (cls) el.className = cls;
}

function addEvent(t, text) {
  const li = document.createElement('li');
  li.textContent = `${t.toFixed(2)} s  ${text}`;
  $('events').prepend(li);
  state.events++;
}

// ---- rows into the views

const charts = {};

function onRow(r) {
  const c = state.col;
  state.rows++;
  state.lastRow = r;
  const t = r[c.t_s];
  charts.height.push(t, [r[c.z_m], r[c.est_alt_m]]);
  charts.attitude.push(t, [r[c.est_pit_deg], r[c.sp_pit_agl_deg], r[c.est_rol_deg], r[c.sp_rol_agl_deg]]);
  charts.motors.push(t, [r[c.motor1_us], r[c.motor2_us], r[c.motor3_us], r[c.motor4_us]]);
  view3d.push(r);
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

// ---- charts: a strip of the last seconds of each series

class Strip {
  constructor(id, colours, seconds) {
    this.cv = $(id);
    this.colours = colours;
    this.seconds = seconds;
    this.t = [];
    this.v = colours.map(() => []);
    this.dirty = false;
    this.drawn = 0;
  }
  push(t, values) {
    this.t.push(t);
    values.forEach((x, i) => this.v[i].push(x));
    while (this.t.length > 2 && this.t[0] < t - this.seconds) {
      this.t.shift();
      this.v.forEach((s) => s.shift());
    }
    this.dirty = true;
  }
  draw() {
    if (!this.dirty) return;
    this.dirty = false;
    this.drawn++;
    const cv = this.cv, g = cv.getContext('2d');
    if (cv.width !== cv.clientWidth && cv.clientWidth > 0) cv.width = cv.clientWidth;
    const w = cv.width, h = cv.height, n = this.t.length;
    g.clearRect(0, 0, w, h);
    if (n < 2) return;
    let lo = Infinity, hi = -Infinity;
    for (const s of this.v) for (const x of s) { lo = Math.min(lo, x); hi = Math.max(hi, x); }
    if (hi - lo < 1e-6) { hi += 0.5; lo -= 0.5; }
    const pad = (hi - lo) * 0.08;
    lo -= pad; hi += pad;
    const t1 = this.t[n - 1], t0 = t1 - this.seconds;
    const X = (t) => 40 + (w - 44) * (t - t0) / this.seconds;
    const Y = (v) => h - 4 - (h - 8) * (v - lo) / (hi - lo);
    g.fillStyle = '#777';
    g.font = '10px sans-serif';
    g.fillText(hi.toFixed(hi - lo < 10 ? 2 : 0), 2, 12);
    g.fillText(lo.toFixed(hi - lo < 10 ? 2 : 0), 2, h - 4);
    if (lo < 0 && hi > 0) { g.strokeStyle = '#ddd'; g.beginPath(); g.moveTo(40, Y(0)); g.lineTo(w, Y(0)); g.stroke(); }
    this.v.forEach((s, k) => {
      g.strokeStyle = this.colours[k];
      g.beginPath();
      for (let i = 0; i < n; i++) (i ? g.lineTo : g.moveTo).call(g, X(this.t[i]), Y(s[i]));
      g.stroke();
    });
  }
}

// ---- the vehicle in 3D, with its path

const view3d = {
  ok: false, path: [], pending: null,
  init() {
    if (typeof THREE === 'undefined') {
      const n = $('view-note');
      n.hidden = false;
      n.textContent = 'No 3D view: three.js is not installed (Debian: libjs-three).';
      return;
    }
    const el = $('view3d');
    this.renderer = new THREE.WebGLRenderer({ antialias: true });
    this.renderer.setSize(el.clientWidth, el.clientHeight);
    el.appendChild(this.renderer.domElement);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0xdfe9f3);
    this.camera = new THREE.PerspectiveCamera(50, el.clientWidth / el.clientHeight, 0.05, 500);
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x667788, 1.0));
    // The world is north-west-up; three.js is y-up: the world group turns z up.
    this.world = new THREE.Group();
    this.world.rotation.x = -Math.PI / 2;
    this.scene.add(this.world);
    const grid = new THREE.GridHelper(40, 40, 0x888888, 0xbbbbbb);
    grid.rotation.x = Math.PI / 2;
    this.world.add(grid);
    const body = new THREE.Group();
    const arm = new THREE.MeshLambertMaterial({ color: 0x37474f });
    for (const a of [Math.PI / 4, -Math.PI / 4]) {
      const m = new THREE.Mesh(new THREE.BoxGeometry(0.5, 0.03, 0.02), arm);
      m.rotation.z = a;
      body.add(m);
    }
    const nose = new THREE.Mesh(new THREE.BoxGeometry(0.12, 0.06, 0.04),
                                new THREE.MeshLambertMaterial({ color: 0xe53935 }));
    nose.position.x = 0.08;
    body.add(nose);
    for (let i = 0; i < 4; i++) {
      const a = Math.PI / 4 + i * Math.PI / 2;
      const r = new THREE.Mesh(new THREE.CylinderGeometry(0.09, 0.09, 0.005, 20),
                               new THREE.MeshLambertMaterial({ color: 0x90caf9, transparent: true, opacity: 0.7 }));
      r.rotation.x = Math.PI / 2;
      r.position.set(0.177 * Math.cos(a), 0.177 * Math.sin(a), 0.03);
      body.add(r);
    }
    this.body = body;
    this.world.add(body);
    this.pathGeom = new THREE.BufferGeometry();
    this.pathLine = new THREE.Line(this.pathGeom, new THREE.LineBasicMaterial({ color: 0x1565c0 }));
    this.world.add(this.pathLine);
    this.ok = true;
  },
  push(r) {
    this.pending = r;
    const c = state.col;
    const last = this.path[this.path.length - 1];
    const p = [r[c.x_m], r[c.y_m], r[c.z_m]];
    if (!last || Math.hypot(p[0] - last[0], p[1] - last[1], p[2] - last[2]) > 0.02) {
      this.path.push(p);
      if (this.path.length > 5000) this.path.shift();
      this.pathDirty = true;
    }
  },
  draw() {
    if (!this.ok || !this.pending) return;
    const r = this.pending, c = state.col, d = Math.PI / 180;
    this.body.position.set(r[c.x_m], r[c.y_m], r[c.z_m]);
    // z-y-x Euler angles of the body: pit about body x, rol about body y.
    this.body.rotation.set(r[c.pit_deg] * d, r[c.rol_deg] * d, r[c.yaw_deg] * d, 'ZYX');
    if (this.pathDirty) {
      this.pathGeom.setFromPoints(this.path.map((p) => new THREE.Vector3(p[0], p[1], p[2])));
      this.pathDirty = false;
    }
    // Behind and above the vehicle, looking at it.
    const target = new THREE.Vector3(r[c.x_m], r[c.z_m], -r[c.y_m]);
    this.camera.position.set(target.x - 2.5, target.y + 1.5, target.z + 1.5);
    this.camera.lookAt(target);
    this.renderer.render(this.scene, this.camera);
  },
};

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
  for (const k in charts) charts[k].draw();
  view3d.draw();
  showRow();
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
      charts: Object.fromEntries(Object.entries(charts).map(([k, s]) => [k, { points: s.t.length, drawn: s.drawn }])),
      view3d: view3d.ok,
    };
  },
};

window.addEventListener('DOMContentLoaded', () => {
  charts.height = new Strip('chart-height', ['#1565c0', '#ef6c00'], 20);
  charts.attitude = new Strip('chart-attitude', ['#1565c0', '#90caf9', '#c62828', '#ef9a9a'], 20);
  charts.motors = new Strip('chart-motors', ['#2e7d32', '#6a1b9a', '#ef6c00', '#00838f'], 20);
  try {
    view3d.init();
  } catch (err) {  // no WebGL here: the rest of the page works without the 3D view
    view3d.ok = false;
    const n = $('view-note');
    n.hidden = false;
    n.textContent = `No 3D view: ${err.message}`;
  }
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
