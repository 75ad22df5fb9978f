// Page side of channels: ordered delivery of host messages, and the fetch of bulk data.
(function () {
  var internals = window.__QUOR_INTERNALS__;
  if (!internals || internals.fetchChannelData) return;
  var SCHEME = 'quor-channel';

  internals.fetchChannelData = function (command, headers) {
    // WebView2 reaches custom schemes as http://<scheme>.localhost.
    var windows = /Windows/.test(window.navigator.userAgent);
    var url = windows ? 'http://' + SCHEME + '.localhost/fetch' : SCHEME + '://localhost/fetch';
    return window.fetch(url, { method: 'GET', headers: headers }).then(function (response) {
      if (!response.ok) throw new Error('HTTP error! status: ' + response.status);
      var type = response.headers.get('content-type') || '';
      if (type.indexOf('application/octet-stream') !== -1) return response.arrayBuffer();
      return response.json();
    });
  };

  function has(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }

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
