'use strict';
// CheckDLLRuntime: binding the device library and the object that reports it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { files, runOk } = require('./helpers');

const loadedLookout = `
function loadedLookout() {
  return fs.readFileSync('/proc/self/maps', 'utf8').split('\\n').filter((l) => /Lookout/.test(l)).length;
}`;

test('an argument that is not a string answers 400 and loads nothing', () => {
  const out = runOk(`${loadedLookout}
    const answers = [[], [42], [null], [{}], [undefined], [Buffer.from('x')]].map((args) => {
      const r = addon.CheckDLLRuntime(...args);
      return { keys: Object.keys(r), r };
    });
    finish({ answers, loaded: loadedLookout(), list: addon.GetAvailableCameraString() });
  `);
  for (const { keys, r } of out.result.answers) {
    assert.deepEqual(keys, ['code', 'msg']);
    assert.deepEqual(r, { code: 400, msg: 'invalid parameter' });
  }
  assert.equal(out.result.loaded, 0);
  assert.equal(out.result.list, '[]');
  assert.equal(out.stdout, '');
});

test('a library that does not load answers 402 with the errno of the failure and one line', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'periscope-load-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const notLibrary = path.join(dir, 'libNotALibrary.so');
  fs.writeFileSync(notLibrary, 'this is text, not an ELF object\n');
  const cases = [
    { what: 'missing file', path: path.join(dir, 'missing', 'libLookout.so'), errno: os.constants.errno.ENOENT },
    { what: 'directory', path: dir, errno: os.constants.errno.EISDIR },
    { what: 'not a library', path: notLibrary, errno: os.constants.errno.ENOEXEC },
    { what: 'empty path', path: '', errno: os.constants.errno.EINVAL },
  ];
  for (const c of cases) {
    await t.test(c.what, () => {
      const out = runOk(`${loadedLookout}
        const r = addon.CheckDLLRuntime(${JSON.stringify(c.path)});
        finish({ keys: Object.keys(r), r, loaded: loadedLookout() });
      `);
      assert.deepEqual(out.result.keys, ['code', 'msg', 'lastErr']);
      assert.deepEqual(out.result.r, { code: 402, msg: 'LoadLibraryEx Lookout.dll failed.', lastErr: c.errno });
      assert.equal(out.stdout, `LoadLibraryEx Lookout.dll failed =${c.errno}\n`);
      assert.equal(out.result.loaded, 0);
    });
  }
});

test('a failed load leaves an earlier binding in place', () => {
  const out = runOk(`
    const first = addon.CheckDLLRuntime(files.double);
    const second = addon.CheckDLLRuntime(file('absent.so'));
    finish({ first, second: second.code, result: addon.CheckOpenCamera('cam') });
  `, { LOOKOUT_DOUBLE_RESULT_OpenCamera: '7' });
  assert.deepEqual(out.result, { first: { code: 200 }, second: 402, result: 7 });
  assert.deepEqual(out.record, ['OpenCamera "cam"']);
});

test('the real library and the double bind with code 200 and print nothing', () => {
  for (const library of [files.lookout, files.double]) {
    const out = runOk(`
      const r = addon.CheckDLLRuntime(${JSON.stringify(library)});
      const again = addon.CheckDLLRuntime(${JSON.stringify(library)});
      finish({ keys: Object.keys(r), r, again });
    `);
    assert.deepEqual(out.result, { keys: ['code'], r: { code: 200 }, again: { code: 200 } });
    assert.equal(out.stdout, '');
  }
});

test('a path outside ASCII loads', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'periscope-путь-カメラ-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const copy = path.join(dir, 'libLookout ümlaut.so');
  fs.copyFileSync(files.double, copy);
  const out = runOk(`finish(addon.CheckDLLRuntime(${JSON.stringify(copy)}));`);
  assert.deepEqual(out.result, { code: 200 });
});

test('a library without GetAvailableMicrophoneList answers 403 and the other fourteen work', () => {
  const out = runOk(`
    const r = addon.CheckDLLRuntime(files.doubleNoMicList);
    const answers = {
      list: addon.GetAvailableMicrophoneString(),
      cameras: addon.GetAvailableCameraString(),
      speakers: addon.GetLoudspeakerString(),
      resolutions: addon.GetCameraResolutionsString('cam'),
      open: addon.CheckOpenCamera('cam'),
      buffer: addon.OpenCameraBuffer('cam', '1x1', Buffer.alloc(4)),
      close: addon.CloseCameraBuffer(),
      mic: addon.SetDefaultMicrophone('mic'),
      speaker: addon.SetLoudspeakerById('spk'),
      camera: addon.StartWatchCamera(() => {}),
      stopCamera: addon.StopWatchCamera(),
      audio: addon.StartWatchDevAudio(() => {}),
      stopAudio: addon.StopWatchDevAudio(),
      level: addon.StartWatchMicrophone('mic', () => {}),
      stopLevel: addon.StopWatchMicrophone(),
    };
    finish({ keys: Object.keys(r), r, answers });
  `, { LOOKOUT_DOUBLE_CAMERAS: '["c"]', LOOKOUT_DOUBLE_MICROPHONES: '["m"]' });
  assert.deepEqual(out.result.keys, ['code', 'msg']);
  assert.deepEqual(out.result.r, { code: 403, msg: 'GetProcAddress failed.' });
  assert.equal(out.result.answers.list, '[]');
  assert.equal(out.result.answers.cameras, '["c"]');
  assert.equal(out.result.answers.camera, true);
  assert.equal(out.stdout, '');
  const called = new Set(out.record.map((l) => l.split(' ')[0]).filter((n) => n !== 'events'));
  assert.deepEqual([...called].sort(), [
    'CloseCameraBuffer', 'GetAvailableCamera', 'GetAvailableLoudspeaker', 'GetCameraResolutions',
    'LookoutStart', 'LookoutStop', 'OpenCamera', 'OpenCameraBuffer', 'SetDefaultLoudspeaker',
    'SetDefaultMicrophone', 'StartCheckDevAudio', 'StartCheckMicrophone', 'StopCheckDevAudio',
    'StopCheckMicrophone',
  ]);
});

test('a second binding that lacks a name empties that entry', () => {
  const out = runOk(`
    const first = addon.CheckDLLRuntime(files.double).code;
    const second = addon.CheckDLLRuntime(files.doubleNoStart).code;
    finish({ first, second, start: addon.StartWatchCamera(() => {}), list: addon.GetAvailableMicrophoneString() });
  `, { LOOKOUT_DOUBLE_MICROPHONES: '["m"]' });
  assert.deepEqual(out.result, { first: 200, second: 403, start: false, list: '["m"]' });
  // Without its start the camera channel calls neither start nor stop.
  assert.deepEqual(out.record, ['GetAvailableMicrophoneList "[]"']);
});
