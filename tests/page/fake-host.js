// A stand-in for the desktop program's host bridge object, put in the page before its scripts
// run. Every command waits until the test answers it, so a test decides the order in which
// answers arrive. Media paths are turned into URLs under /host-file/, which `serveHostFiles`
// answers from the test's own table (a path taken out of it is a file the host has removed).
function fakeHostScript() {
  const pending = [];
  const listeners = {};
  const fake = {
    calls: [],      // [command, args] in the order the page sent them
    converted: [],  // paths given to convertFileSrc
    // Answers the oldest waiting call of `command` (of prepare_zr: for `path`, when given).
    settle(command, ok, value, path) {
      const i = pending.findIndex((p) => p.command === command && (path === undefined || p.args.path === path));
      if (i < 0) throw new Error(`no ${command} call waits${path === undefined ? '' : ' for ' + path}`);
      const [call] = pending.splice(i, 1);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    waiting(command) {
      return pending.filter((p) => p.command === command).map((p) => p.args);
    },
    listening(event) {
      return (listeners[event] || []).length;
    },
    emit(event, payload) {
      for (const handler of listeners[event] || []) handler({ event, id: 1, payload });
    },
  };
  const listen = (event, handler) => {
    (listeners[event] = listeners[event] || []).push(handler);
    return Promise.resolve(() => {});
  };
  window.__fakeHost = fake;
  window.__SHELL__ = {
    invoke(command, args) {
      fake.calls.push([command, args === undefined ? null : args]);
      return new Promise((resolve, reject) => pending.push({ command, args: args || {}, resolve, reject }));
    },
    listen,
    convertFileSrc(path) {
      fake.converted.push(path);
      return '/host-file/' + encodeURIComponent(path);
    },
    getCurrentWindow: () => ({ label: 'main', onDragDropEvent: (handler) => listen('drag-drop', handler) }),
  };
}

async function serveHostFiles(page, files) {
  await page.route(/\/host-file\//, (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname.slice('/host-file/'.length));
    if (Object.prototype.hasOwnProperty.call(files, path)) {
      route.fulfill({ status: 200, body: files[path], contentType: 'application/octet-stream' });
    } else {
      route.fulfill({ status: 404, body: 'refused', contentType: 'text/plain' });
    }
  });
}

// A track record as prepare_zr writes it.
function record(mediaPath, o = {}) {
  return {
    isVideo: false, audioMime: 'audio/wav', loopStart: 0, loopEnd: 0, crossfadeMs: 0,
    meta: {}, lyrics: [], sparks: [], mediaPath, ...o,
  };
}

module.exports = { fakeHostScript, serveHostFiles, record };
