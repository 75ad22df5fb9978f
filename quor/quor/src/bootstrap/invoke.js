// Page side of the invoke protocol: window.invoke(cmd, args) returns a promise of the reply.
(function () {
  var internals = window.__QUOR_INTERNALS__;
  if (!internals || window.invoke) return;
  var table = Object.create(null);
  internals.invoke = table;
  var queue = [];
  var waiting = false;

  function flush() {
    var texts = queue;
    queue = [];
    for (var i = 0; i < texts.length; i++) window.ipc.postMessage(texts[i]);
  }

  function check() {
    if ('ipc' in window) {
      flush();
      return;
    }
    setTimeout(check, 50);
  }

  function send(text) {
    if ('ipc' in window) {
      // Calls queued before the message channel existed go first.
      queue.push(text);
      flush();
      return;
    }
    queue.push(text);
    if (!waiting) {
      waiting = true;
      check();
    }
  }

  window.invoke = function (cmd, args) {
    if (args === undefined) args = {};
    return new Promise(function (resolve, reject) {
      var callback;
      var error;
      function settle(fn, value) {
        delete table[callback];
        delete table[error];
        internals.callbacks.delete(callback);
        internals.callbacks.delete(error);
        fn(value);
      }
      callback = internals.transformCallback(function (value) {
        settle(resolve, value);
      }, true);
      error = internals.transformCallback(function (value) {
        settle(reject, value);
      }, true);
      table[callback] = function (value) {
        settle(resolve, value);
      };
      table[error] = function (value) {
        settle(reject, value);
      };
      send(JSON.stringify({ cmd: cmd, callback: callback, error: error, inner: args }));
    });
  };
})();
