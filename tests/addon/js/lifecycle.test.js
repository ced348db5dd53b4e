'use strict';
// Watches started and stopped many times, and processes and workers that end while watching.
const test = require('node:test');
const assert = require('node:assert/strict');
const { run, runOk } = require('./helpers');

// Every channel raises events from two threads until it is stopped.
const streaming = {
  LOOKOUT_DOUBLE_CAMERA_EVENTS: 'camera event',
  LOOKOUT_DOUBLE_CAMERA_REPEAT: '-1',
  LOOKOUT_DOUBLE_CAMERA_INTERVAL_US: '200',
  LOOKOUT_DOUBLE_CAMERA_THREADS: '2',
  LOOKOUT_DOUBLE_AUDIO_EVENTS: 'audio event',
  LOOKOUT_DOUBLE_AUDIO_REPEAT: '-1',
  LOOKOUT_DOUBLE_AUDIO_INTERVAL_US: '200',
  LOOKOUT_DOUBLE_AUDIO_THREADS: '2',
  LOOKOUT_DOUBLE_MICROPHONE_EVENTS: '0.25',
  LOOKOUT_DOUBLE_MICROPHONE_REPEAT: '-1',
  LOOKOUT_DOUBLE_MICROPHONE_THREADS: '2',
};

const startAll = `
  const counts = { camera: 0, audio: 0, level: 0 };
  function startAll() {
    return [
      addon.StartWatchCamera(() => counts.camera++),
      addon.StartWatchDevAudio(() => counts.audio++),
      addon.StartWatchMicrophone('mic', () => counts.level++),
    ];
  }
  function stopAll() {
    return [addon.StopWatchCamera(), addon.StopWatchDevAudio(), addon.StopWatchMicrophone()];
  }
  function status(key) {
    const line = fs.readFileSync('/proc/self/status', 'utf8').split('\\n').find((l) => l.startsWith(key + ':'));
    return parseInt(line.split(/\\s+/)[1], 10);
  }
`;

test('a thousand start/stop cycles with events in flight neither crash nor leak', () => {
  const out = runOk(`${startAll}
    addon.CheckDLLRuntime(files.double);
    const tick = () => new Promise((resolve) => setImmediate(resolve));
    (async () => {
      const failures = [];
      let rssAfterWarmUp = 0;
      for (let cycle = 0; cycle < 1000; ++cycle) {
        const started = startAll();
        if (started.includes(false)) failures.push('start ' + cycle);
        // Every other cycle a start replaces a running watch instead of following a stop.
        if (cycle % 2 === 0) await tick();
        if (cycle % 4 === 0) startAll();
        if (stopAll().includes(false)) failures.push('stop ' + cycle);
        if (cycle % 10 === 0) await tick();
        if (cycle === 199) { global.gc(); await tick(); rssAfterWarmUp = status('VmRSS'); }
      }
      for (let i = 0; i < 20; ++i) { await tick(); global.gc(); }
      finish({ failures, rssAfterWarmUp, rssAtEnd: status('VmRSS'), threads: status('Threads'), counts });
    })();
  `, streaming, { args: ['--expose-gc'], timeout: 300000 });
  const r = out.result;
  assert.deepEqual(r.failures, []);
  assert.ok(r.counts.camera > 0 && r.counts.audio > 0 && r.counts.level > 0, JSON.stringify(r.counts));
  // 800 further cycles may not grow the process by more than a few megabytes. Under AddressSanitizer
  // freed memory is held in quarantine, so there the size says nothing (ASan checks the memory).
  const growthKiB = r.rssAtEnd - r.rssAfterWarmUp;
  if (!/libasan/.test(process.env.LD_PRELOAD ?? '')) assert.ok(growthKiB < 16 * 1024, `RSS grew by ${growthKiB} KiB`);
  // Every library thread was joined: node's own threads are all that is left.
  assert.ok(r.threads < 20, `${r.threads} threads`);
  const starts = out.record.filter((l) => / -> \d+$/.test(l)).length;
  assert.equal(starts, 3 * (1000 + 250));
});

test('process.exit while every channel streams exits with 0', async (t) => {
  const cases = [
    { what: 'from the main script', exit: 'until(() => counts.camera && counts.audio && counts.level, "events").then(() => finish({ counts }));' },
    { what: 'from inside an event callback', exit: 'addon.StartWatchCamera(() => finish({ from: "callback" }));' },
    { what: 'with a camera buffer open', exit: 'addon.OpenCameraBuffer("cam", "8x8", Buffer.alloc(256)); until(() => counts.level > 5, "levels").then(() => finish({ counts }));' },
  ];
  for (const c of cases) {
    await t.test(c.what, () => {
      const out = run(`${startAll}
        addon.CheckDLLRuntime(files.double);
        startAll();
        ${c.exit}
      `, streaming);
      assert.equal(out.signal, null, out.stderr);
      assert.equal(out.status, 0, out.stderr);
      assert.ok(out.result, out.stderr);
      assert.doesNotMatch(out.stderr, /terminate|abort|Assertion/i);
      // Each watch still running at exit was stopped through the library.
      const stopped = out.record.filter((l) => / stopped$/.test(l));
      assert.ok(stopped.length >= 6, out.record.slice(-10).join('\n'));
      if (c.what.includes('buffer')) assert.equal(out.record.at(-1), 'CloseCameraBuffer');
    });
  }
});

test('a worker that ends while watching stops its watches and the process goes on', () => {
  const out = runOk(`
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      const addon = require(\${JSON.stringify(files.addon)});
      addon.CheckDLLRuntime(\${JSON.stringify(files.double)});
      let sent = false;
      const ready = () => { if (!sent) { sent = true; parentPort.postMessage('watching'); } };
      addon.StartWatchCamera(ready);
      addon.StartWatchMicrophone('mic', () => {});
      addon.OpenCameraBuffer('cam', '2x2', Buffer.alloc(16));
    \`, { eval: true });
    worker.on('message', async () => {
      const code = await worker.terminate();
      // The worker's watches are gone: the main thread's own ones start afresh.
      addon.CheckDLLRuntime(files.double);
      const again = addon.StartWatchCamera(() => {});
      finish({ code, again, record: record() });
    });
  `, streaming);
  assert.equal(out.result.again, true);
  const rec = out.result.record;
  assert.ok(rec.includes('events camera id=1 sent=' + rec.find((l) => l.startsWith('events camera id=1')).split('sent=')[1]));
  assert.match(rec.find((l) => l.startsWith('events camera id=1')), / stopped$/);
  assert.match(rec.find((l) => l.startsWith('events microphone id=2')), / stopped$/);
  // The environment's clean-up closed the buffer it had given the library.
  const buffer = rec.indexOf('OpenCameraBuffer "cam" "2x2" buffer');
  assert.ok(rec.indexOf('CloseCameraBuffer', buffer) > buffer);
  // The main thread's first stop passes an empty handle: the worker's watch was let go.
  const restart = rec.lastIndexOf('LookoutStart -> 3');
  assert.equal(rec[restart - 1], 'LookoutStop 0');
});
