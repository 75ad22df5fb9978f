// The editor page's bootstrap for an ordinary browser: the same globals the
// web view's bootstrap gives the page (__QUOR_INTERNALS__, invoke, Channel),
// carried over the plug-in's GUI bridge WebSocket. The page address names the
// bridge in its fragment, "#bridge=<port>&token=<token>", which the browser
// never sends to the page server. Once read, the fragment leaves the address
// bar and the history entry (where screen shares and synced history would
// carry the token off); the tab keeps it in its session storage, for the
// page's own Reload and for nothing beyond the tab.
//
// The page learns that it runs in a browser from `__QUOR_INTERNALS__.bridge`,
// and that the connection is gone from its `lost` record ({code, reason} of
// the close) and the window event "quor-bridge-lost" sent when it is set.
// The bridge sends something at least every second (a heartbeat when it has
// nothing else); a link that brings nothing for LIVENESS_MS is taken as gone
// (a half-open connection, a stalled bridge). A lost connection is opened
// again by itself: when it is, `lost` returns to null and the window event
// "quor-bridge-restored" is sent. Invokes that were waiting when it was lost
// are rejected (whether they took effect is not known), and so are those
// made while it is lost: nothing the page did then is sent later. A refusal (another browser is connected) is retried
// for a while too, since that browser may be this tab's own dead link.
(function () {
  'use strict';
  // Runs after the shared page protocol (callbacks and channels), and not
  // where the web view's bootstrap runs (it has the channel fetch and invoke).
  var internals = window.__QUOR_INTERNALS__;
  if (!internals || internals.fetchChannelData || window.invoke) return;

  // The page's BRIDGE_LOST_EVENT is generated from this line.
  var LOST_EVENT = 'quor-bridge-lost';
  var RESTORED_EVENT = 'quor-bridge-restored';
  var LIVENESS_MS = 3000;
  var RETRY_MS = [250, 500, 1000, 2000];
  var REFUSED_CODE = 4001;
  var REFUSED_RETRIES = 10;

  internals.invoke = Object.create(null);
  internals.bridge = { kind: 'browser', lost: null };

  var pending = new Map(); // invoke id -> { resolve, reject }
  var outbox = [];         // texts written before the socket opened
  var nextInvokeId = 0;
  var closedError = null;  // set while the connection is gone
  var socket = null;
  var lastHeard = 0;
  var livenessTimer = null;
  var retries = 0;
  var refusals = 0;

  var STORED_BRIDGE = 'quor-bridge';

  // {port, token} from "bridge=<port>&token=<token>", or null.
  function bridgeIn(text) {
    var params = new URLSearchParams(text);
    var port = params.get('bridge');
    var token = params.get('token');
    if (!port || !/^[0-9]{1,5}$/.test(port) || !token || !/^[0-9a-f-]{36}$/.test(token)) return null;
    return { port: port, token: token };
  }

  // The tab's session storage, or null where the page may not use it.
  function tabStorage() {
    try {
      return window.sessionStorage || null;
    } catch (e) {
      return null;
    }
  }

  // The bridge the address names, kept for the tab and taken out of the
  // address; else the one the tab kept when it was last loaded.
  function takeBridge() {
    var storage = tabStorage();
    var named = bridgeIn(window.location.hash.slice(1));
    if (named) {
      try {
        if (storage) storage.setItem(STORED_BRIDGE, 'bridge=' + named.port + '&token=' + named.token);
      } catch (e) {}
      if (window.history && typeof window.history.replaceState === 'function') {
        try {
          window.history.replaceState(window.history.state, '', window.location.pathname + window.location.search);
        } catch (e) {}
      }
      return named;
    }
    var kept = null;
    try {
      kept = storage ? storage.getItem(STORED_BRIDGE) : null;
    } catch (e) {}
    return kept ? bridgeIn(kept) : null;
  }

  function bridgeUrl() {
    var bridge = takeBridge();
    if (!bridge) return null;
    return 'ws://127.0.0.1:' + bridge.port + '/?token=' + bridge.token;
  }

  function announce(name, detail) {
    if (typeof window.dispatchEvent === 'function' && typeof CustomEvent === 'function') {
      window.dispatchEvent(new CustomEvent(name, { detail: detail }));
    }
  }

  function fail(error, close) {
    if (closedError) return;
    closedError = error;
    var waiting = pending;
    pending = new Map();
    waiting.forEach(function (entry) {
      entry.reject(error);
    });
    internals.bridge.lost = { code: close ? close.code : 0, reason: close ? close.reason : '', message: error.message };
    announce(LOST_EVENT, internals.bridge.lost);
  }

  // The connection is gone: tell it, then try again unless that is over.
  function lose(error, close) {
    if (socket) {
      var old = socket;
      socket = null;
      old.onopen = old.onmessage = old.onclose = null;
      try {
        old.close();
      } catch (e) {}
    }
    if (livenessTimer !== null) clearInterval(livenessTimer);
    livenessTimer = null;
    fail(error, close);
    var refused = close && close.code === REFUSED_CODE;
    if (refused && ++refusals > REFUSED_RETRIES) return;
    var delay = refused ? 2000 : RETRY_MS[Math.min(retries++, RETRY_MS.length - 1)];
    setTimeout(connect, delay);
  }

  function watchLiveness() {
    lastHeard = Date.now();
    livenessTimer = setInterval(function () {
      if (Date.now() - lastHeard > LIVENESS_MS) {
        lose(new Error('GUI bridge connection stopped answering'), { code: 0, reason: '' });
      }
    }, 500);
  }

  function deliver(text) {
    var reply;
    try {
      reply = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (!reply || typeof reply !== 'object') return;
    if (typeof reply.channel === 'number') {
      // The bridge sends a channel's messages in their order.
      var channel = internals.channels.get(reply.channel);
      if (channel) channel._receiveNext(reply.message);
      return;
    }
    var entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if ('error' in reply) entry.reject(reply.error);
    else entry.resolve(reply.result);
  }

  function connect() {
    var url = bridgeUrl();
    if (!url) {
      fail(new Error('GUI bridge address missing from the page address (#bridge=<port>&token=<token>)'));
      return;
    }
    var opened;
    try {
      opened = new WebSocket(url);
    } catch (e) {
      fail(new Error('GUI bridge connection failed: ' + (e && e.message)));
      return;
    }
    socket = opened;
    var open = false;
    opened.onopen = function () {
      open = true;
      retries = 0;
      watchLiveness();
      // Only what the page sent before its first connection waits here:
      // invokes made while the connection is lost are rejected.
      var texts = outbox;
      outbox = [];
      for (var i = 0; i < texts.length; i++) opened.send(texts[i]);
    };
    opened.onmessage = function (event) {
      lastHeard = Date.now();
      if (!open) return;
      // The first message proves that the bridge took this browser (a
      // refused one gets only the close).
      if (closedError) {
        closedError = null;
        refusals = 0;
        internals.bridge.lost = null;
        announce(RESTORED_EVENT, null);
      }
      if (typeof event.data === 'string') deliver(event.data);
    };
    opened.onclose = function (event) {
      var detail = event.code === 1006 ? '' : ' (' + event.code + (event.reason ? ' ' + event.reason : '') + ')';
      lose(new Error('GUI bridge connection closed' + detail), { code: event.code, reason: event.reason });
    };
  }

  function send(text) {
    if (socket && socket.readyState === 1 && !closedError) socket.send(text);
    else outbox.push(text);
  }

  window.invoke = function (cmd, args) {
    if (args === undefined) args = {};
    return new Promise(function (resolve, reject) {
      if (closedError) {
        reject(closedError);
        return;
      }
      var id = nextInvokeId;
      nextInvokeId = (nextInvokeId + 1) % 4294967296;
      var text = JSON.stringify({ id: id, command: cmd, args: args });
      pending.set(id, { resolve: resolve, reject: reject });
      send(text);
    });
  };

  connect();
})();
