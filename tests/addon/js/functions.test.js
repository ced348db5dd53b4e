'use strict';
// The query and control functions: argument checks, what reaches the library, what comes back.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runOk } = require('./helpers');

// Calls whose arguments fail the checks, with the answer each must give without a library call.
const badCalls = `[
  ['StartWatchCamera', [], false],
  ['StartWatchCamera', ['not a function'], false],
  ['GetCameraResolutionsString', [], '{}'],
  ['GetCameraResolutionsString', [5], '{}'],
  ['CheckOpenCamera', [], -2],
  ['CheckOpenCamera', [{}], -2],
  ['OpenCameraBuffer', ['a', 'b'], -2],
  ['OpenCameraBuffer', ['a', 'b', 5], -2],
  ['OpenCameraBuffer', ['a', 5, Buffer.alloc(4)], -2],
  ['OpenCameraBuffer', [5, 'b', Buffer.alloc(4)], -2],
  ['OpenCameraBuffer', ['a', 'b', 'not a buffer'], -2],
  ['StartWatchMicrophone', [], false],
  ['StartWatchMicrophone', [5, () => {}], 0],
  ['StartWatchMicrophone', ['mic'], false],
  ['StartWatchMicrophone', ['mic', 'not a function'], false],
  ['SetDefaultMicrophone', [null], -2],
  ['SetDefaultMicrophone', [], -2],
  ['StartWatchDevAudio', [], false],
  ['StartWatchDevAudio', [{}], false],
  ['SetLoudspeakerById', [{}], -2],
  ['SetLoudspeakerById', [], -2],
]`;

test('bad arguments answer the sentinel without calling the library', () => {
  const out = runOk(`
    const bound = addon.CheckDLLRuntime(files.double).code;
    const answers = ${badCalls}.map(([name, args, expected]) => {
      const answer = addon[name](...args);
      return { call: name + JSON.stringify(args), answer, expected, type: typeof answer };
    });
    finish({ bound, answers });
  `);
  assert.equal(out.result.bound, 200);
  for (const a of out.result.answers) assert.equal(a.answer, a.expected, a.call);
  // "the number 0", not false
  assert.ok(out.result.answers.some((a) => a.type === 'number' && a.answer === 0));
  assert.deepEqual(out.record, []);
});

test('before a library is bound every function answers without calling anything', () => {
  const out = runOk(`
    const answers = {
      camera: addon.StartWatchCamera(() => {}),
      stopCamera: addon.StopWatchCamera(),
      resolutions: addon.GetCameraResolutionsString('cam'),
      cameras: addon.GetAvailableCameraString(),
      open: addon.CheckOpenCamera('cam'),
      buffer: addon.OpenCameraBuffer('cam', '1x1', Buffer.alloc(4)),
      close: addon.CloseCameraBuffer(),
      level: addon.StartWatchMicrophone('mic', () => {}),
      stopLevel: addon.StopWatchMicrophone(),
      mic: addon.SetDefaultMicrophone('mic'),
      audio: addon.StartWatchDevAudio(() => {}),
      stopAudio: addon.StopWatchDevAudio(),
      speakers: addon.GetLoudspeakerString(),
      speaker: addon.SetLoudspeakerById('spk'),
      microphones: addon.GetAvailableMicrophoneString(),
    };
    finish(answers);
  `);
  assert.deepEqual(out.result, {
    camera: false, stopCamera: true, resolutions: '{}', cameras: '[]', open: -2, buffer: -2,
    close: true, level: false, stopLevel: true, mic: -2, audio: false, stopAudio: true,
    speakers: '[]', speaker: -2, microphones: '[]',
  });
});

test('list queries answer "[]" when the library leaves the text alone, else its text', () => {
  const untouched = runOk(`
    addon.CheckDLLRuntime(files.double);
    finish([addon.GetAvailableCameraString(), addon.GetLoudspeakerString(), addon.GetAvailableMicrophoneString()]);
  `);
  assert.deepEqual(untouched.result, ['[]', '[]', '[]']);
  assert.deepEqual(untouched.record, [
    'GetAvailableCamera "[]"', 'GetAvailableLoudspeaker "[]"', 'GetAvailableMicrophoneList "[]"',
  ]);

  const filled = runOk(`
    addon.CheckDLLRuntime(files.double);
    finish([addon.GetAvailableCameraString(), addon.GetLoudspeakerString(), addon.GetAvailableMicrophoneString()]);
  `, {
    LOOKOUT_DOUBLE_CAMERAS: '[{"id":"/dev/video0","name":"Kamera ü 相机"}]',
    LOOKOUT_DOUBLE_LOUDSPEAKERS: 'a\\0b',  // the text's own length counts, zero byte and all
    LOOKOUT_DOUBLE_MICROPHONES: '',
    LOOKOUT_DOUBLE_RESULT_GetAvailableCamera: '-9',  // the function's own result is ignored
  });
  assert.deepEqual(filled.result, ['[{"id":"/dev/video0","name":"Kamera ü 相机"}]', 'a\u0000b', '']);
});

test('texts and numbers pass through unchanged', () => {
  const out = runOk(`
    addon.CheckDLLRuntime(files.double);
    finish({
      resolutions: addon.GetCameraResolutionsString('Kamera ü 相机'),
      open: addon.CheckOpenCamera('/dev/video0'),
      mic: addon.SetDefaultMicrophone('hw:1,0'),
      speaker: addon.SetLoudspeakerById('Lautsprecher ü'),
      extra: addon.CheckOpenCamera('cam', 1, 2, 3),
    });
  `, {
    LOOKOUT_DOUBLE_RESOLUTIONS: '{"resolutions":[{"width":640,"height":480}]}',
    LOOKOUT_DOUBLE_RESULT_OpenCamera: '-2147483648',
    LOOKOUT_DOUBLE_RESULT_SetDefaultMicrophone: '-5',
    LOOKOUT_DOUBLE_RESULT_SetDefaultLoudspeaker: '2147483647',
  });
  assert.deepEqual(out.result, {
    resolutions: '{"resolutions":[{"width":640,"height":480}]}',
    open: -2147483648, mic: -5, speaker: 2147483647, extra: -2147483648,
  });
  assert.deepEqual(out.record, [
    'GetCameraResolutions "Kamera ü 相机"',
    'OpenCamera "/dev/video0"',
    'SetDefaultMicrophone "hw:1,0"',
    'SetDefaultLoudspeaker "Lautsprecher ü"',
    'OpenCamera "cam"',
  ]);
});

test('OpenCameraBuffer closes first, then hands the library the buffer itself', () => {
  const out = runOk(`
    addon.CheckDLLRuntime(files.double);
    const frame = Buffer.alloc(4 * 3 * 4 + 5, 0);
    const result = addon.OpenCameraBuffer('Desk Camera', '4x3', frame);
    const tooSmall = addon.OpenCameraBuffer('Desk Camera', '640x480', Buffer.alloc(640 * 480 * 4 - 1));
    const closed = addon.CloseCameraBuffer(1, 2, 3);
    finish({ result, tooSmall, closed, frame: [...frame] });
  `, { LOOKOUT_DOUBLE_FILL: '171', LOOKOUT_DOUBLE_RESULT_OpenCameraBuffer: '3' });
  assert.equal(out.result.result, 3);
  // The double wrote one 4x3 RGBA frame into the JavaScript buffer, and not a byte past it.
  assert.deepEqual(out.result.frame, [...Array(48).fill(171), 0, 0, 0, 0, 0]);
  // A buffer shorter than the frame it asks for is refused before the library sees it.
  assert.equal(out.result.tooSmall, -2);
  assert.equal(out.result.closed, true);
  assert.deepEqual(out.record, [
    'CloseCameraBuffer',
    'OpenCameraBuffer "Desk Camera" "4x3" buffer',
    'CloseCameraBuffer',
  ]);
});

test('the buffer stays alive while the library may write into it', () => {
  // The caller drops its buffer and collects garbage; the library's pointer must still be good.
  const out = runOk(`
    addon.CheckDLLRuntime(files.double);
    let frame = Buffer.alloc(64 * 64 * 4);
    const weak = new WeakRef(frame);
    addon.OpenCameraBuffer('cam', '64x64', frame);
    frame = null;
    setImmediate(() => {
      global.gc();
      const heldOpen = weak.deref() !== undefined;
      addon.CloseCameraBuffer();
      setImmediate(() => {
        global.gc();
        setImmediate(() => { global.gc(); finish({ heldOpen, releasedAfterClose: weak.deref() === undefined }); });
      });
    });
  `, {}, { args: ['--expose-gc'] });
  assert.deepEqual(out.result, { heldOpen: true, releasedAfterClose: true });
});

test('an exception thrown by the library becomes a JavaScript error', () => {
  const out = runOk(`
    addon.CheckDLLRuntime(files.double);
    const errors = [];
    for (const call of [
      () => addon.GetAvailableCameraString(),
      () => addon.CheckOpenCamera('cam'),
      () => addon.StartWatchCamera(() => {}),
      () => addon.StopWatchDevAudio(),
    ]) {
      try { call(); errors.push(null); } catch (e) { errors.push(e.message); }
    }
    finish({ errors, after: addon.SetDefaultMicrophone('mic') });
  `, { LOOKOUT_DOUBLE_THROW: 'GetAvailableCamera,OpenCamera,LookoutStart,StopCheckDevAudio' });
  assert.deepEqual(out.result, {
    errors: [
      'GetAvailableCamera failed: scripted failure of GetAvailableCamera',
      'OpenCamera failed: scripted failure of OpenCamera',
      'LookoutStart failed: scripted failure of LookoutStart',
      'StopCheckDevAudio failed: scripted failure of StopCheckDevAudio',
    ],
    after: 0,
  });
});

test('StopWatch functions before any start hand the library an empty handle', () => {
  const out = runOk(`
    addon.CheckDLLRuntime(files.double);
    finish([addon.StopWatchCamera(), addon.StopWatchDevAudio(), addon.StopWatchMicrophone('extra')]);
  `);
  assert.deepEqual(out.result, [true, true, true]);
  assert.deepEqual(out.record, ['LookoutStop 0', 'StopCheckDevAudio 0', 'StopCheckMicrophone 0']);
});
