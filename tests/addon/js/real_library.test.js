'use strict';
// The real libLookout.so on this machine, through the addon. Where the machine has no camera and
// no sound card (as the build machines do), every list is empty and no event arrives.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { runOk } = require('./helpers');

const noDevices = !fs.readdirSync('/dev').some((n) => /^video\d+$/.test(n)) && !fs.existsSync('/dev/snd');

test('the real library binds and answers on this machine', () => {
  const out = runOk(`
    const bound = addon.CheckDLLRuntime(files.lookout);
    const frame = Buffer.alloc(640 * 480 * 4);
    finish({
      bound,
      cameras: addon.GetAvailableCameraString(),
      speakers: addon.GetLoudspeakerString(),
      microphones: addon.GetAvailableMicrophoneString(),
      resolutions: addon.GetCameraResolutionsString('No Such Camera'),
      open: addon.CheckOpenCamera('/dev/video-none'),
      openEmpty: addon.CheckOpenCamera(''),
      buffer: addon.OpenCameraBuffer('/dev/video-none', '640x480', frame),
      badSize: addon.OpenCameraBuffer('/dev/video-none', 'large', frame),
      close: addon.CloseCameraBuffer(),
      mic: addon.SetDefaultMicrophone('hw:99,0'),
      speaker: addon.SetLoudspeakerById('hw:99,0'),
    });
  `);
  const r = out.result;
  assert.deepEqual(r.bound, { code: 200 });
  for (const key of ['cameras', 'speakers', 'microphones']) assert.ok(Array.isArray(JSON.parse(r[key])), key);
  if (noDevices) {
    assert.equal(r.cameras, '[]');
    assert.equal(r.speakers, '[]');
    assert.equal(r.microphones, '[]');
  }
  assert.equal(r.resolutions, '{}');
  // Documented codes: -1 no such device, -2 bad argument.
  assert.deepEqual([r.open, r.openEmpty, r.buffer, r.badSize, r.close, r.mic, r.speaker], [-1, -2, -1, -2, true, -1, -1]);
  assert.equal(out.stdout, '');
});

test('the real library watches cameras and audio devices, and a missing microphone is not watched', () => {
  const out = runOk(`
    addon.CheckDLLRuntime(files.lookout);
    const events = [];
    const started = {
      camera: addon.StartWatchCamera((e) => events.push(e)),
      audio: addon.StartWatchDevAudio((e) => events.push(e)),
      microphone: addon.StartWatchMicrophone('hw:99,0', (l) => events.push(l)),
    };
    // Restarting a running watch goes through the library's stop first.
    const restarted = addon.StartWatchCamera((e) => events.push(e));
    setTimeout(() => {
      const stopped = [addon.StopWatchCamera(), addon.StopWatchDevAudio(), addon.StopWatchMicrophone()];
      finish({ started, restarted, stopped, events });
    }, 300);
  `);
  assert.deepEqual(out.result.started, { camera: true, audio: true, microphone: false });
  assert.equal(out.result.restarted, true);
  assert.deepEqual(out.result.stopped, [true, true, true]);
  if (noDevices) assert.deepEqual(out.result.events, []);
});

test('the real library exits cleanly while it watches', () => {
  const out = runOk(`
    addon.CheckDLLRuntime(files.lookout);
    addon.StartWatchCamera(() => {});
    addon.StartWatchDevAudio(() => {});
    setImmediate(() => finish({}));
  `);
  assert.deepEqual(out.result, {});
});
