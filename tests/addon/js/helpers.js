'use strict';
// Shared by the periscope tests. Each case runs its script in a child node process: the addon's
// state is process-wide, and a watch keeps the child's event loop alive until it exits.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (ctest sets it to the built file)`);
  return value;
}

const files = {
  addon: required('PERISCOPE_NODE'),
  lookout: required('LOOKOUT_LIBRARY'),
  double: required('LOOKOUT_DOUBLE'),
  doubleNoMicList: required('LOOKOUT_DOUBLE_NO_MIC_LIST'),
  doubleNoStart: required('LOOKOUT_DOUBLE_NO_START'),
};

// Available inside every child script.
const prelude = `
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const files = ${JSON.stringify(files)};
const addon = require(files.addon);
const work = process.env.PERISCOPE_TEST_DIR;
const recordFile = process.env.LOOKOUT_DOUBLE_RECORD;
function record() {
  try { return fs.readFileSync(recordFile, 'utf8').split('\\n').filter((l) => l); }
  catch { return []; }
}
function clearRecord() { fs.rmSync(recordFile, { force: true }); }
function touch(name) { fs.writeFileSync(path.join(work, name), ''); return path.join(work, name); }
function file(name) { return path.join(work, name); }
// Blocks the JavaScript thread (so nothing queued for it runs) until the record has a line.
function blockUntilRecorded(line) {
  const cell = new Int32Array(new SharedArrayBuffer(4));
  const deadline = Date.now() + 30000;
  while (!record().includes(line)) {
    if (Date.now() > deadline) throw new Error('never recorded: ' + line + '\\n' + record().join('\\n'));
    Atomics.wait(cell, 0, 0, 1);
  }
}
// Lets the event loop run until check() holds.
function until(check, what) {
  const deadline = Date.now() + 30000;
  return new Promise((resolve, reject) => {
    const poll = () => {
      if (check()) return resolve();
      if (Date.now() > deadline) return reject(new Error('timed out waiting for ' + what));
      setTimeout(poll, 1);
    };
    poll();
  });
}
function finish(result) {
  process.stdout.write('RESULT ' + JSON.stringify(result) + '\\n', () => process.exit(0));
}
`;

// Runs `body` (JavaScript, after the prelude) in a child node with `env` added to the
// environment and a fresh work folder. Answers the exit status, the signal, the standard output
// lines before the RESULT line, the RESULT value and the double's record.
function run(body, env = {}, options = {}) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'periscope-'));
  const recordFile = path.join(work, 'record.txt');
  try {
    const child = spawnSync(process.execPath, options.args ? [...options.args, '-e', prelude + body] : ['-e', prelude + body], {
      env: {
        ...process.env,
        PERISCOPE_TEST_DIR: work,
        LOOKOUT_DOUBLE_RECORD: recordFile,
        ...env,
      },
      encoding: 'utf8',
      maxBuffer: 256 * 1024 * 1024,
      timeout: options.timeout ?? 120000,
    });
    if (child.error) throw child.error;
    // Everything the child printed before its RESULT line, byte for byte.
    const text = child.stdout;
    const at = text.startsWith('RESULT ') ? 0 : text.lastIndexOf('\nRESULT ') + 1;
    let result;
    let stdout = text;
    if (at > 0 || text.startsWith('RESULT ')) {
      const end = text.indexOf('\n', at);
      result = JSON.parse(text.slice(at + 7, end < 0 ? undefined : end));
      stdout = text.slice(0, at) + (end < 0 ? '' : text.slice(end + 1));
    }
    let recorded = [];
    try {
      recorded = fs.readFileSync(recordFile, 'utf8').split('\n').filter((l) => l);
    } catch {}
    return { status: child.status, signal: child.signal, stdout, stderr: child.stderr, result, record: recorded };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// Like run, and fails with the child's output unless it exited 0 with a result.
function runOk(body, env, options) {
  const out = run(body, env, options);
  if (out.status !== 0 || out.result === undefined) {
    throw new Error(`child failed: status ${out.status} signal ${out.signal}\n` +
                    `stdout:\n${out.stdout}\nstderr:\n${out.stderr}\nrecord:\n${out.record.join('\n')}`);
  }
  return out;
}

module.exports = { files, run, runOk };
