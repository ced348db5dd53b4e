'use strict';
// Device events raised on the library's threads and delivered to JavaScript callbacks.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOk } = require('./helpers');

// A burst raised while the JavaScript thread is blocked: the queue takes what it can hold and the
// rest is refused. The "end" event after a second go-signal proves nothing else was queued.
// The second go-signal waits until the queue has been emptied.
const burst = (channel, start, events, queued) => `
  addon.CheckDLLRuntime(files.double);
  process.env.LOOKOUT_DOUBLE_${channel}_EVENTS =
    ['@wait:' + file('go'), ${events.map((e) => JSON.stringify(e)).join(', ')}, '@mark:burst', '@wait:' + file('go2'), 'end'].join('\\n');
  const got = [];
  addon.${start}((text) => got.push(text));
  touch('go');
  blockUntilRecorded('mark burst');
  until(() => got.length >= ${queued}, 'the queued events').then(() => {
    touch('go2');
    return until(() => got.includes('end'), 'end');
  }).then(() => finish(got));
`;

test('three camera events faster than JavaScript runs: two arrive, the third is refused once', () => {
  const out = runOk(burst('CAMERA', 'StartWatchCamera', ['e1', 'e2', 'e3'], 2));
  assert.deepEqual(out.result, ['e1', 'e2', 'end']);
  assert.equal(out.stdout, 'camera_tsfunc.BlockingCall error.\n');
});

test('two audio-device events faster than JavaScript runs: one arrives, the second is refused', () => {
  const out = runOk(burst('AUDIO', 'StartWatchDevAudio', ['a1', 'a2'], 1));
  assert.deepEqual(out.result, ['a1', 'end']);
  assert.equal(out.stdout, 'audio_dev_tsfunc.BlockingCall error.\n');
});

test('event texts arrive as UTF-8 and end at a zero byte', () => {
  const out = runOk(`
    addon.CheckDLLRuntime(files.double);
    process.env.LOOKOUT_DOUBLE_CAMERA_EVENTS = 'ab\\\\0cd';
    process.env.LOOKOUT_DOUBLE_AUDIO_EVENTS = '{"name":"Mikrofon ü 麦克风"}';
    const camera = [], audio = [];
    addon.StartWatchCamera((t) => camera.push(t));
    addon.StartWatchDevAudio((t) => audio.push(t));
    until(() => camera.length && audio.length, 'events').then(() => finish({ camera, audio }));
  `);
  assert.deepEqual(out.result, { camera: ['ab'], audio: ['{"name":"Mikrofon ü 麦克风"}'] });
});

test('a second StartWatchCamera stops the first watch before starting, and events reach only the new callback', () => {
  const out = runOk(`
    addon.CheckDLLRuntime(files.double);
    process.env.LOOKOUT_DOUBLE_CAMERA_EVENTS = '@wait:' + file('go') + '\\nfirst';
    const first = [], second = [];
    const a = addon.StartWatchCamera((t) => first.push(t));
    process.env.LOOKOUT_DOUBLE_CAMERA_EVENTS = '@wait:' + file('go') + '\\nsecond\\nsecond again';
    const b = addon.StartWatchCamera((t) => second.push(t));
    touch('go');
    until(() => second.length === 2, 'second').then(() => {
      blockUntilRecorded('events camera id=2 sent=2 done');
      setImmediate(() => finish({ a, b, first, second }));
    });
  `);
  assert.deepEqual(out.result, { a: true, b: true, first: [], second: ['second', 'second again'] });
  assert.deepEqual(out.record, [
    'LookoutStop 0',
    'LookoutStart -> 1',
    'LookoutStop 1',
    'events camera id=1 sent=0 stopped',
    'LookoutStart -> 2',
    'events camera id=2 sent=2 done',
    'LookoutStop 2',  // process.exit stops what still watches
  ]);
});

test('a start whose library answers an empty handle returns false', () => {
  const out = runOk(`
    addon.CheckDLLRuntime(files.double);
    finish([
      addon.StartWatchCamera(() => {}),
      addon.StartWatchDevAudio(() => {}),
      addon.StartWatchMicrophone('mic', () => {}),
    ]);
  `, { LOOKOUT_DOUBLE_EMPTY_HANDLE: 'LookoutStart,StartCheckDevAudio,StartCheckMicrophone' });
  assert.deepEqual(out.result, [false, false, false]);
  assert.deepEqual(out.record, [
    'LookoutStop 0', 'LookoutStart -> 0',
    'StopCheckDevAudio 0', 'StartCheckDevAudio -> 0',
    'StopCheckMicrophone 0', 'StartCheckMicrophone "mic" -> 0',
  ]);
});

test('microphone levels all arrive, in order, through the blocking channel', () => {
  const levels = Array.from({ length: 300 }, (_, i) => i / 1000);
  const out = runOk(`
    addon.CheckDLLRuntime(files.double);
    process.env.LOOKOUT_DOUBLE_MICROPHONE_EVENTS = ${JSON.stringify(levels.join('\n'))};
    const got = [];
    const started = addon.StartWatchMicrophone('Mikrofon ü', (level) => got.push(level));
    until(() => got.length === ${levels.length}, 'levels').then(() => {
      blockUntilRecorded('events microphone id=1 sent=${levels.length} done');
      setImmediate(() => finish({ started, got }));
    });
  `);
  assert.deepEqual(out.result, { started: true, got: levels });
  assert.equal(out.stdout, '');
  assert.equal(out.record[1], 'StartCheckMicrophone "Mikrofon ü" -> 1');
});

test('stopping or restarting the microphone while the library waits to deliver a level does not hang', () => {
  const out = runOk(`
    addon.CheckDLLRuntime(files.double);
    process.env.LOOKOUT_DOUBLE_MICROPHONE_EVENTS = '0.5';
    process.env.LOOKOUT_DOUBLE_MICROPHONE_REPEAT = '-1';
    process.env.LOOKOUT_DOUBLE_MICROPHONE_THREADS = '3';
    const got = [];
    addon.StartWatchMicrophone('mic', (level) => got.push(level));
    until(() => got.length > 10, 'levels').then(() => {
      // The queue is full and the library's threads wait in blocking calls.
      const restarted = addon.StartWatchMicrophone('mic', (level) => got.push(level));
      const before = got.length;
      return until(() => got.length > before + 10, 'levels after restart').then(() => {
        const stopped = addon.StopWatchMicrophone();
        finish({ restarted, stopped });
      });
    }).catch((e) => { console.error(e); process.exit(1); });
  `);
  assert.deepEqual(out.result, { restarted: true, stopped: true });
  assert.ok(out.record.includes('StopCheckMicrophone 1'));
  assert.ok(out.record.includes('StopCheckMicrophone 2'));
  assert.ok(out.record.some((l) => /^events microphone id=1 sent=\d+ stopped$/.test(l)));
});

test('an exception thrown by a callback is reported and the channel keeps working', async (t) => {
  const script = `
    addon.CheckDLLRuntime(files.double);
    const errors = [];
    process.on('uncaughtException', (e) => errors.push(e.message));
    process.env.LOOKOUT_DOUBLE_CAMERA_EVENTS = ['@wait:' + file('go'), 'boom', '@wait:' + file('go2'), 'after'].join('\\n');
    const got = [];
    addon.StartWatchCamera((t) => { got.push(t); if (t === 'boom') throw new Error('callback failed'); });
    touch('go');
    until(() => got.length === 1, 'boom').then(() => setImmediate(() => {
      touch('go2');
      until(() => got.includes('after'), 'after').then(() => finish({ errors, got }));
    }));
  `;
  await t.test('as an uncaught exception under the Node-API exception policy', () => {
    const out = runOk(script, {}, { args: ['--force-node-api-uncaught-exceptions-policy=true'] });
    assert.deepEqual(out.result, { errors: ['callback failed'], got: ['boom', 'after'] });
  });
  await t.test('as a warning under the default policy', () => {
    const out = runOk(script);
    assert.deepEqual(out.result, { errors: [], got: ['boom', 'after'] });
    assert.match(out.stderr, /Uncaught N-API callback exception/);
  });
});

test('events from several library threads at once all reach the callback when there is room', () => {
  const out = runOk(`
    addon.CheckDLLRuntime(files.double);
    process.env.LOOKOUT_DOUBLE_MICROPHONE_EVENTS = '1\\n2\\n3\\n4\\n5';
    process.env.LOOKOUT_DOUBLE_MICROPHONE_THREADS = '4';
    const got = [];
    addon.StartWatchMicrophone('mic', (level) => got.push(level));
    until(() => got.length === 20, 'levels').then(() => finish(got.sort()));
  `);
  assert.deepEqual(out.result, [1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5]);
});
