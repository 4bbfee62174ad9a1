// The flight path in 3D on three.js: the true path in the world frame (x north, y west, z up,
// drawn as they are, z up on the screen), the vehicle's attitude along it as small airframes at
// regular times (nose red, a line along body z), and one vehicle that follows setTime(). Drag to
// orbit, wheel to zoom, right-drag to pan. Shared by the report and the live page.
//
//   const v = OrvaneView3D.create(element, {t, x, y, z, pit, rol, yaw}, {every_s: 1});
//   v.setTime(12.5);
//
// The element carries data-view3d="ready" (or "no-webgl" with a note) and data-poses (airframes
// drawn along the path).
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
      const ring = new THREE.Mesh(new THREE.RingGeometry(arm * 0.28, arm * 0.34, 20),
                                  new THREE.MeshBasicMaterial({color, side: THREE.DoubleSide}));
      ring.position.set(sx * c, sy * c, 0);
      g.add(ring);
    }
    return g;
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

  function create(el, p, opts) {
    opts = opts || {};
    if (typeof THREE === 'undefined' || !webglAvailable()) {
      el.dataset.view3d = 'no-webgl';
      el.textContent = 'The 3D view needs WebGL, which this browser does not offer.';
      return {setTime() {}};
    }
    const width = opts.width || el.clientWidth || 800, height = opts.height || 480;
    const n = p.t.length;
    let lo = [Infinity, Infinity, 0], hi = [-Infinity, -Infinity, 0.5];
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
    const camera = new THREE.PerspectiveCamera(45, width / height, extent / 1000, extent * 50);
    camera.up.set(0, 0, 1);
    camera.position.set(centre.x - extent * 1.1, centre.y - extent * 0.9, centre.z + extent * 0.7);
    const renderer = new THREE.WebGLRenderer({antialias: true, preserveDrawingBuffer: true});
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    renderer.setSize(width, height);
    el.appendChild(renderer.domElement);

    // The ground: a grid in the x-y plane with a metre or a rounder step, and the world's axes at
    // the start point (x north red, y west green, z up blue).
    const step = Math.pow(10, Math.floor(Math.log10(extent / 4)));
    const cells = Math.ceil(extent * 1.6 / step);
    const grid = new THREE.GridHelper(cells * step, cells, 0xbbbbbb, 0xe4e4e4);
    grid.rotation.x = Math.PI / 2;
    grid.position.set(centre.x, centre.y, 0);
    scene.add(grid);
    scene.add(new THREE.AxesHelper(arm * 4));

    const path = new THREE.BufferGeometry();
    const pos = new Float32Array(n * 3);
    for (let i = 0; i < n; ++i) {
      pos[3 * i] = p.x[i];
      pos[3 * i + 1] = p.y[i];
      pos[3 * i + 2] = p.z[i];
    }
    path.setAttribute('position', new THREE.BufferAttribute(pos, 3));
    scene.add(new THREE.Line(path, new THREE.LineBasicMaterial({color: 0x2ca02c})));
    // Its shadow on the ground, to read height and drift apart.
    const shadow = new THREE.BufferGeometry();
    const spos = pos.slice();
    for (let i = 0; i < n; ++i) spos[3 * i + 2] = 0;
    shadow.setAttribute('position', new THREE.BufferAttribute(spos, 3));
    scene.add(new THREE.Line(shadow, new THREE.LineBasicMaterial({color: 0xaaaaaa})));

    // Airframes along the path, every `every_s` seconds while the vehicle is off the ground or
    // moving, so the attitude can be read along the way.
    const every = opts.every_s || Math.max(0.5, (p.t[n - 1] - p.t[0]) / 60);
    let next = p.t[0], poses = 0;
    for (let i = 0; i < n; ++i) {
      if (p.t[i] < next) continue;
      next = p.t[i] + every;
      if (p.on_ground && p.on_ground[i] && i > 0) continue;
      const a = airframe(arm, 0x555555);
      setPose(a, p, i);
      scene.add(a);
      ++poses;
    }
    const vehicle = airframe(arm * 1.6, 0x000000);
    scene.add(vehicle);
    setPose(vehicle, p, 0);

    let controls = null;
    if (THREE.OrbitControls) {
      controls = new THREE.OrbitControls(camera, renderer.domElement);
      controls.target.copy(centre);
      controls.update();
    } else {
      camera.lookAt(centre);
    }
    const render = () => renderer.render(scene, camera);
    if (controls) controls.addEventListener('change', render);
    render();
    el.dataset.view3d = 'ready';
    el.dataset.poses = String(poses);

    return {
      scene,
      camera,
      renderer,
      render,
      // The vehicle at time t (the row at or after it); null leaves it where it is.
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
    };
  }

  global.OrvaneView3D = {create, airframe, setPose};
})(window);
