// The flight path in 3D on three.js: the true path in the world frame (x north, y west, z up,
// drawn as they are, z up on the screen), the vehicle's attitude along it as small airframes at
// regular times (nose red, a line along body z), and one vehicle. Drag to orbit, wheel to zoom,
// right-drag to pan. Shared by the report and the live page.
//
// A finished flight, the vehicle following setTime():
//   const v = OrvaneView3D.create(element, {t, x, y, z, pit, rol, yaw, on_ground}, {every_s: 1});
//   v.setTime(12.5);
// A flight as it comes (the columns grow; the vehicle is at the newest row and the camera keeps
// its place relative to it):
//   const v = OrvaneView3D.create(element, columns, {follow: true, every_s: 1});
//   ... rows appended to the columns ...; v.append(columns, from, to);
//
// The element carries data-view3d="ready" (or "no-webgl" with a note), data-poses (airframes
// drawn along the path) and data-points (points of the path drawn).
(function (global) {
  'use strict';

  const D2R = Math.PI / 180;

  // An X airframe, arms along the body's diagonals, `arm` long: nose (body +x) in red, the body's
  // z axis as a short line so a tilt shows at a glance.
  function airframe(arm, color) {
    const g = new THREE.Group();
    const mat = new THREE.LineBasicMaterial({color});
    const c = arm / Math.SQRT2;
    const geo = new THREE.BufferGeometry();
    geo.setAttribute('position', new THREE.Float32BufferAttribute(
        [c, c, 0, -c, -c, 0, c, -c, 0, -c, c, 0], 3));
    g.add(new THREE.LineSegments(geo, mat));
    const nose = new THREE.BufferGeometry();
    nose.setAttribute('position', new THREE.Float32BufferAttribute([0, 0, 0, arm * 1.2, 0, 0], 3));
    g.add(new THREE.LineSegments(nose, new THREE.LineBasicMaterial({color: 0xd62728})));
    const up = new THREE.BufferGeometry();
    up.setAttribute('position', new THREE.Float32BufferAttribute([0, 0, 0, 0, 0, arm * 0.8], 3));
    g.add(new THREE.LineSegments(up, new THREE.LineBasicMaterial({color: 0x1f77b4})));
    for (const [sx, sy] of [[1, 1], [-1, -1], [1, -1], [-1, 1]]) {
      const ring = new THREE.Mesh(new THREE.RingBufferGeometry(arm * 0.28, arm * 0.34, 20),
                                  new THREE.MeshBasicMaterial({color, side: THREE.DoubleSide}));
      ring.position.set(sx * c, sy * c, 0);
      g.add(ring);
    }
    return g;
  }

  function dispose(obj) {
    obj.traverse(o => {
      if (o.geometry) o.geometry.dispose();
      if (o.material) o.material.dispose();
    });
  }

  // The body's attitude from the log's z-y-x angles: yaw about world z, then rol about body y,
  // then pit about body x (three.js's 'ZYX' order composes the same matrix).
  function setPose(obj, p, i) {
    obj.position.set(p.x[i], p.y[i], p.z[i]);
    obj.rotation.set(p.pit[i] * D2R, p.rol[i] * D2R, p.yaw[i] * D2R, 'ZYX');
  }

  function webglAvailable() {
    try {
      const c = document.createElement('canvas');
      return !!(c.getContext('webgl') || c.getContext('experimental-webgl'));
    } catch (e) {
      return false;
    }
  }

  // A line whose points are appended: its buffer doubles as it fills; past `max` points the
  // oldest half goes. Only what was appended since the last render goes to the GPU.
  class GrowingLine {
    constructor(scene, color, max) {
      this.max = max || Infinity;
      this.n = 0;
      this.uploaded = 0;  // points the GPU's copy holds as of the last render; -1: none valid
      this.geo = new THREE.BufferGeometry();
      this.alloc(1024);
      const line = new THREE.Line(this.geo, new THREE.LineBasicMaterial({color}));
      // Always drawn: no bounding sphere to keep up to date as it grows.
      line.frustumCulled = false;
      scene.add(line);
    }
    alloc(capacity) {
      const pos = new Float32Array(capacity * 3);
      if (this.pos) pos.set(this.pos.subarray(0, this.n * 3));
      this.pos = pos;
      this.attr = new THREE.BufferAttribute(pos, 3);
      this.geo.setAttribute('position', this.attr);
      this.uploaded = -1;
    }
    push(x, y, z) {
      if (this.n >= this.max) {
        const keep = Math.floor(this.n / 2);
        this.pos.copyWithin(0, (this.n - keep) * 3, this.n * 3);
        this.n = keep;
        this.uploaded = -1;
      }
      if (this.n * 3 >= this.pos.length) this.alloc(this.pos.length / 3 * 2);
      this.pos[3 * this.n] = x;
      this.pos[3 * this.n + 1] = y;
      this.pos[3 * this.n + 2] = z;
      ++this.n;
    }
    commit() {
      if (this.uploaded === this.n) return;
      this.attr.updateRange.offset = this.uploaded < 0 ? 0 : this.uploaded * 3;
      this.attr.updateRange.count = this.uploaded < 0 ? -1 : (this.n - this.uploaded) * 3;
      this.attr.needsUpdate = true;
      this.geo.setDrawRange(0, this.n);
    }
    // A render sends the GPU what commit() asked for.
    rendered() {
      this.uploaded = this.n;
    }
  }

  // opts: width, height (CSS pixels; the width defaults to the element's), every_s (an airframe
  // along the path that often), follow (the flight is streamed: see above), max_poses and
  // min_step_m (a streamed path keeps its last airframes and skips steps shorter than that).
  function create(el, p, opts) {
    opts = opts || {};
    if (typeof THREE === 'undefined' || !webglAvailable()) {
      el.dataset.view3d = 'no-webgl';
      el.textContent = 'The 3D view needs WebGL, which this browser does not offer.';
      return {setTime() {}, append() {}, render() {}, resize() {}};
    }
    const follow = !!opts.follow;
    let width = opts.width || el.clientWidth || 800, height = opts.height || 480;
    const n = p.t.length;
    let lo = [0, 0, 0], hi = [0, 0, 0.5];
    if (n) {
      lo = [Infinity, Infinity, 0];
      hi = [-Infinity, -Infinity, 0.5];
    }
    for (let i = 0; i < n; ++i) {
      const v = [p.x[i], p.y[i], p.z[i]];
      for (let k = 0; k < 3; ++k) {
        lo[k] = Math.min(lo[k], v[k]);
        hi[k] = Math.max(hi[k], v[k]);
      }
    }
    const extent = Math.max(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 2);
    const centre = new THREE.Vector3((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
    const arm = Math.max(0.25, extent / 40);

    const scene = new THREE.Scene();
    scene.background = new THREE.Color(0xffffff);
    const camera = new THREE.PerspectiveCamera(45, width / height, extent / 1000, extent * 500);
    camera.up.set(0, 0, 1);
    camera.position.set(centre.x - extent * 1.1, centre.y - extent * 0.9, centre.z + extent * 0.7);
    const renderer = new THREE.WebGLRenderer({antialias: true, preserveDrawingBuffer: true});
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    renderer.setSize(width, height);
    el.appendChild(renderer.domElement);

    // The ground: a grid in the x-y plane with a metre or a rounder step, and the world's axes at
    // the start point (x north red, y west green, z up blue). A streamed flight starts on a wider
    // one and gets a wider still when the vehicle nears its edge.
    let grid = null, gridHalf = 0;
    function ground(at, size) {
      if (grid) {
        scene.remove(grid);
        dispose(grid);
      }
      const step = Math.pow(10, Math.floor(Math.log10(size / 6.4)));
      const cells = Math.ceil(size / step);
      grid = new THREE.GridHelper(cells * step, cells, 0xbbbbbb, 0xe4e4e4);
      grid.rotation.x = Math.PI / 2;
      grid.position.set(at.x, at.y, 0);
      gridHalf = cells * step / 2;
      scene.add(grid);
    }
    ground(centre, follow ? Math.max(extent * 1.6, opts.ground_m || 20) : extent * 1.6);
    scene.add(new THREE.AxesHelper(arm * 4));

    // The path and its shadow on the ground, to read height and drift apart.
    const maxPoints = follow ? opts.max_points || 50000 : Infinity;
    const path = new GrowingLine(scene, 0x2ca02c, maxPoints);
    const shadow = new GrowingLine(scene, 0xaaaaaa, maxPoints);
    const minStep = opts.min_step_m || 0;
    let last = null;

    // Airframes along the path, every `every_s` seconds while the vehicle is off the ground or
    // moving, so the attitude can be read along the way.
    const every = opts.every_s || Math.max(0.5, n ? (p.t[n - 1] - p.t[0]) / 60 : 1);
    const maxPoses = opts.max_poses || Infinity;
    const poses = [];
    let next = null, posesDrawn = 0;

    const vehicle = airframe(arm * 1.6, 0x000000);
    scene.add(vehicle);

    let controls = null;
    if (THREE.OrbitControls) {
      controls = new THREE.OrbitControls(camera, renderer.domElement);
      controls.target.copy(centre);
      controls.update();
    } else {
      camera.lookAt(centre);
    }
    let queued = false;
    const render = () => {
      queued = false;
      renderer.render(scene, camera);
      path.rendered();
      shadow.rendered();
    };
    // At most one render a frame, however many changes come in it.
    const invalidate = () => {
      if (queued) return;
      queued = true;
      requestAnimationFrame(render);
    };
    if (controls) controls.addEventListener('change', follow ? invalidate : render);

    // Rows [from, to) of the columns p into the path, the airframes and (when streamed) the
    // vehicle and the camera.
    function append(p, from, to) {
      if (to <= from) return;
      for (let i = from; i < to; ++i) {
        const x = p.x[i], y = p.y[i], z = p.z[i];
        if (!last || Math.hypot(x - last[0], y - last[1], z - last[2]) >= minStep) {
          path.push(x, y, z);
          shadow.push(x, y, 0);
          last = [x, y, z];
        }
        if (next === null || p.t[i] >= next) {
          next = p.t[i] + every;
          if (p.on_ground && p.on_ground[i] && posesDrawn > 0) continue;
          // Past the last `max_poses`, the oldest airframe is moved to the new place.
          const a = poses.length >= maxPoses ? poses.shift() : airframe(arm, 0x555555);
          setPose(a, p, i);
          if (!a.parent) scene.add(a);
          poses.push(a);
          ++posesDrawn;
        }
      }
      path.commit();
      shadow.commit();
      el.dataset.poses = String(poses.length);
      el.dataset.points = String(path.n);
      if (!follow) return;
      const at = to - 1;
      const was = vehicle.position.clone();
      setPose(vehicle, p, at);
      if (controls) {
        // The camera moves with the vehicle: where the user turned it stays as it is.
        const d = vehicle.position.clone().sub(was);
        camera.position.add(d);
        controls.target.add(d);
        controls.update();
      }
      if (Math.max(Math.abs(p.x[at] - grid.position.x), Math.abs(p.y[at] - grid.position.y)) >
          0.8 * gridHalf)
        ground(vehicle.position, gridHalf * 4);
      invalidate();
    }

    el.dataset.view3d = 'ready';
    el.dataset.poses = '0';
    el.dataset.points = '0';
    if (n) append(p, 0, n);
    if (!follow && n) setPose(vehicle, p, 0);
    render();

    return {
      scene,
      camera,
      renderer,
      render,
      append,
      // The vehicle at time t (the row at or after it) of the flight it was made with; null
      // leaves it where it is.
      setTime(t) {
        if (t === null || t === undefined || !n) return;
        let a = 0, b = n - 1;
        while (a < b) {
          const m = (a + b) >> 1;
          if (p.t[m] < t) a = m + 1; else b = m;
        }
        setPose(vehicle, p, a);
        render();
      },
      resize(w, h) {
        width = w;
        height = h || height;
        camera.aspect = width / height;
        camera.updateProjectionMatrix();
        renderer.setSize(width, height);
        invalidate();
      },
    };
  }

  global.OrvaneView3D = {create, airframe, setPose};
})(window);
