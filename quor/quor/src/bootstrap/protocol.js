// The page's half of the host protocol, shared by every bootstrap (the web
// view's, the ordinary browser's and the page tests' stand-in): numbered
// callbacks that host scripts call back into, and channels that deliver the
// host's messages in order. Each bootstrap adds its own transport after it.
(function () {
  if (window.__QUOR_INTERNALS__) return;
  var nextId = 0;
  var callbacks = new Map();
  var internals = {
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
  window.__QUOR_INTERNALS__ = internals;

  function has(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }

  // A channel's callback takes {index, message} or {index, end}; messages that
  // arrive ahead of their turn wait until those before them are delivered.
  function Channel(onmessage) {
    var self = this;
    this._onmessage = onmessage;
    this._nextMessageIndex = 0;
    this._pendingMessages = [];
    this._messageEndIndex = undefined;
    this._alive = true;
    this.id = internals.transformCallback(function (raw) {
      self._receive(raw);
    }, false);
    internals.channels.set(this.id, this);
  }

  Object.defineProperty(Channel.prototype, 'onmessage', {
    get: function () {
      return this._onmessage;
    },
    set: function (handler) {
      this._onmessage = handler;
    }
  });

  // A handler's exception goes to the page's error handling (the window's
  // error event) and costs only its own message: the channel goes on in order.
  function reportHandlerError(error) {
    if (typeof window.reportError === 'function') {
      window.reportError(error);
    } else {
      setTimeout(function () {
        throw error;
      }, 0);
    }
  }

  Channel.prototype._deliver = function (message) {
    var handler = this._onmessage;
    try {
      if (handler) handler(message);
    } catch (error) {
      reportHandlerError(error);
    }
    this._nextMessageIndex += 1;
  };

  Channel.prototype._unregister = function () {
    internals.callbacks.delete(this.id);
    internals.channels.delete(this.id);
  };

  Channel.prototype._drain = function () {
    while (has(this._pendingMessages, this._nextMessageIndex)) {
      var message = this._pendingMessages[this._nextMessageIndex];
      delete this._pendingMessages[this._nextMessageIndex];
      this._deliver(message);
    }
    if (this._messageEndIndex !== undefined && this._nextMessageIndex >= this._messageEndIndex && !this._alive) {
      this._unregister();
    }
  };

  Channel.prototype._receive = function (raw) {
    if (has(raw, 'end') && raw.end) {
      this._messageEndIndex = raw.index;
      this._drain();
      if (!this._alive) this._unregister();
    } else if (has(raw, 'message')) {
      if (raw.index === this._nextMessageIndex) {
        this._deliver(raw.message);
        this._drain();
      } else {
        this._pendingMessages[raw.index] = raw.message;
      }
    }
  };

  // The next message of a transport that keeps the order itself.
  Channel.prototype._receiveNext = function (message) {
    this._receive({ message: message, index: this._nextMessageIndex });
  };

  Channel.prototype.close = function () {
    if (!this._alive) return;
    this._alive = false;
    this._unregister();
  };

  Channel.prototype.toIPC = function () {
    return '__CHANNEL__:' + this.id;
  };

  window.Channel = Channel;
})();
