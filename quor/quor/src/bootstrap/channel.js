// The web view's fetch of a channel's bulk data over the channel scheme.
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
})();
