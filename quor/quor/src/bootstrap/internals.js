// Page side of the framework: numbered callbacks that host scripts call back into.
(function () {
  if (window.__QUOR_INTERNALS__) return;
  var nextId = 0;
  var callbacks = new Map();
  window.__QUOR_INTERNALS__ = {
    callbacks: callbacks,
    channels: new Map(),
    transformCallback: function (callback, once) {
      var id = nextId++;
      callbacks.set(id, { callback: callback, once: once === true });
      return id;
    },
    runCallback: function (id, data) {
      var entry = callbacks.get(id);
      if (!entry) return;
      entry.callback(data);
      if (entry.once) callbacks.delete(id);
    }
  };
})();
