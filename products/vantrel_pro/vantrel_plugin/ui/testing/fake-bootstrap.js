// A stand-in for the plug-in behind the web view's bootstrap: a small
// scripted device answering the page's invokes over window.ipc. It runs after
// the bootstrap's own page protocol and invoke (quor/quor/src/bootstrap's
// protocol.js and invoke.js; see fake-bootstrap-source.mjs). Plain script, no
// modules, so a browser can run it before the page and unit tests can evaluate it.
//
// Configure with window.__fakeDeviceConfig before it runs; drive and inspect
// it through window.__fakeDevice.
(function () {
  'use strict';
  var config = window.__fakeDeviceConfig || {};

  // ---- bootstrap: quor's page protocol and invoke, run before this script ----
  var internals = window.__QUOR_INTERNALS__;
  // As an ordinary browser's bootstrap over the plug-in's bridge.
  if (config.browserBridge) internals.bridge = { kind: 'browser', lost: null };

  // ---- the scripted device ---------------------------------------------------
  var DISPLAY_NAMES = [
    'Input Gain',
    'Output Gain',
    'Bypass',
    'Dry/Wet',
    'Clean Below',
    'Ceiling',
    'Inflate',
    'Inflate Enable',
    'Soft Clip Enable',
    'Curve',
  ];
  var params = DISPLAY_NAMES.map(function (name, i) {
    var defaults = [2 / 3, 2 / 3, 0, 1, 0.875, 1, 0, 0, 1, 0.5];
    return { param_id: 100 + i, display_name: name, value: defaults[i] };
  });
  if (config.omitParam)
    params = params.filter(function (p) {
      return p.display_name !== config.omitParam;
    });
  var paramByName = {};
  params.forEach(function (p) {
    paramByName[p.display_name] = p;
  });

  function preset(id, name, tags, v) {
    return {
      id: id,
      name: name,
      tags: tags,
      origin: id.indexOf('user:') === 0 ? 'user' : 'factory',
      values: [
        { label: 'Ceiling', text: (-24 + 24 * v[0]).toFixed(1) + ' dB', normalized: v[0], active: true },
        { label: 'Clean Below', text: (-24 + 24 * v[1]).toFixed(1) + ' dB', normalized: v[1], active: true },
        { label: 'Curve', text: String(Math.round((2 * v[2] - 1) * 100)), normalized: v[2], active: true },
        { label: 'Inflate', text: Math.round(v[3] * 100) + ' %', normalized: v[3], active: v[3] > 0 },
        { label: 'Dry/Wet', text: Math.round(v[4] * 100) + ' %', normalized: v[4], active: true },
      ],
    };
  }
  var factory = [
    preset('initial-state', 'Default Preset', ['General'], [1, 0.875, 0.5, 0, 1]),
    preset('mastering-gentle', 'Mastering Gentle', ['Master', 'Transparent'], [0.99, 0.9, 0.6, 0, 1]),
    preset('mastering-aggressive', 'Mastering Aggressive', ['Master', 'Aggressive'], [0.98, 0.8, 0.55, 0.1, 1]),
    preset('acoustic-drum-bus', 'Acoustic Drum Bus', ['Drums', 'Bus'], [0.9, 0.6, 0.5, 0.3, 0.5]),
    preset('electric-drum-bus', 'Electric Drum Bus', ['Drums', 'Bus', 'Punchy'], [0.88, 0.55, 0.45, 0.4, 0.5]),
    preset('percussion-peak-control', 'Percussion Peak Control', ['Percussion'], [0.9, 0.65, 0.5, 0.25, 0.7]),
    preset('acoustic-guitar-smooth', 'Acoustic Guitar Smooth', ['Guitar', 'Smooth'], [0.92, 0.6, 0.6, 0.2, 1]),
    preset('club-kick-impact', 'Club Kick Impact', ['Drums', 'Punchy'], [0.95, 0.8, 0.3, 0, 1]),
    preset('bass-density', 'Bass Density', ['Bass', 'Warm'], [0.9, 0.6, 0.5, 0.5, 0.35]),
  ];
  if (config.dropDescriptionFor)
    factory.push(preset(config.dropDescriptionFor, 'Unknown Factory', [], [1, 1, 0.5, 0, 1]));
  var userPresets = (config.userPresets || [['user:1', 'My Drums']]).map(function (u) {
    return preset(u[0], u[1], ['Drums'], [0.9, 0.7, 0.5, 0.2, 1]);
  });

  var state = {
    phase_mode: 'linear_phase',
    linked: config.linked !== undefined ? config.linked : true,
    oversampling: {
      mode: config.oversamplingMode || 'quality',
      custom_factor: 8,
      effective_factor: config.oversamplingMode === 'custom' ? 8 : 16,
      filter_order: 8,
      adaa_enabled: true,
      strict_ceiling: 'limiter',
    },
    monitor: { mode: 'off', loudness_match: true },
    language: config.language || 'en',
    frame_rate: config.frameRate || 30,
    hover_help: config.hoverHelp || 'shown',
    meter_scale: config.meterScale || 'dbfs',
    loudness_reference: config.loudnessReference !== undefined ? config.loudnessReference : -14,
    consent: config.consent !== undefined ? config.consent : true,
    active: { preset_id: 'initial-state', name: 'Default Preset', dirty: false },
    noticeSequence: config.noticeSequence !== undefined ? config.noticeSequence : 0,
    visible: true,
  };

  var log = [];
  var eventChannels = [];
  var errorChannels = [];
  var failures = {};
  var latencyMs = config.latencyMs !== undefined ? config.latencyMs : 2;

  function send(channelId, list, message) {
    var c = list.find(function (x) {
      return x.id === channelId;
    });
    if (!c) return;
    var index = c.next++;
    setTimeout(function () {
      internals.runCallback(channelId, { message: message, index: index });
    }, 0);
  }
  function emitDeviceEvent(message) {
    eventChannels.forEach(function (c) {
      send(c.id, eventChannels, message);
    });
  }

  function oversamplingState() {
    return {
      state: JSON.parse(JSON.stringify(state.oversampling)),
      metadata: {
        modes: [
          { value: 'off', label: '1x (Off)' },
          { value: 'balanced', label: '4x (Eco)' },
          { value: 'quality', label: '16x (Default)' },
          { value: 'ultra', label: '32x (High CPU)' },
          { value: 'maximum', label: '64x (Very High CPU)' },
        ],
        custom_factors: [2, 8, 32, 64],
        filter_orders: [6, 8, 10, 12],
        strict_ceiling_options: [
          { value: 'off', label: 'Off' },
          { value: 'hard_clip', label: 'Hard Clip' },
          { value: 'limiter', label: 'Limiter' },
        ],
        default_state: {
          mode: 'quality',
          custom_factor: 8,
          effective_factor: 16,
          filter_order: 8,
          adaa_enabled: false,
          strict_ceiling: 'limiter',
        },
      },
    };
  }
  function catalog() {
    return { presets: factory.concat(userPresets) };
  }
  function userState() {
    return { catalog: catalog(), active: Object.assign({}, state.active) };
  }
  function setParamValue(id, value) {
    var p = params.find(function (x) {
      return x.param_id === id;
    });
    if (!p) throw new Error('[INVALID_ARGUMENT] Unknown parameter id: ' + id);
    p.value = value;
  }
  function applyPreset(id) {
    var p = catalog().presets.find(function (x) {
      return x.id === id;
    });
    if (!p) throw new Error('[INVALID_ARGUMENT] Unknown preset id: ' + id);
    state.active = { preset_id: p.id, name: p.name, dirty: false };
    var v = p.values.map(function (x) {
      return x.normalized;
    });
    var values = [
      [paramByName['Ceiling'], v[0]],
      [paramByName['Clean Below'], v[1]],
      [paramByName['Curve'], v[2]],
      [paramByName['Inflate'], v[3]],
      [paramByName['Dry/Wet'], v[4]],
    ];
    values.forEach(function (pv) {
      pv[0].value = pv[1];
    });
    emitDeviceEvent({
      type: 'parameter',
      payload: {
        type: 'param-values',
        values: values.map(function (pv) {
          return { param_id: pv[0].param_id, value: pv[1] };
        }),
      },
    });
    return { active: Object.assign({}, state.active) };
  }

  // Telemetry: a scripted signal; "clipping" moves every meter.
  var telemetry = {
    mode: config.telemetry || 'silent',
    seq: 0,
    bucket: 0,
    session: 1,
    startedAt: performance.now(),
    lastAt: performance.now(),
  };
  function channelLevels(peak, rms) {
    return { peak_db: peak, rms_db: rms, max_peak_db: peak, max_rms_db: rms };
  }
  function makeSnapshot() {
    var now = performance.now();
    var newBuckets = Math.max(1, Math.round(((now - telemetry.lastAt) * 120) / 1000));
    telemetry.lastAt = now;
    telemetry.seq++;
    var clipping = telemetry.mode === 'clipping';
    var t = (now - telemetry.startedAt) / 1000;
    var buckets = [];
    for (var i = 0; i < newBuckets; i++) {
      var b = telemetry.bucket++;
      var env = clipping ? 0.5 + 0.5 * Math.sin(b / 9) : 0;
      var gr = clipping ? Math.max(0, 6 * env - 1) : 0;
      buckets.push({
        bucket_index: b,
        original_db: clipping ? -6 + 9 * env : -90,
        gain_reduction_db: gr,
        hard_gain_reduction_db: gr > 3 ? gr - 3 : 0,
        soft_gain_reduction_limit_db: 3,
        activity: gr > 3 ? 'ceiling' : gr > 0 ? 'soft_clip' : 'none',
      });
    }
    var level = clipping ? -3 + 2.5 * Math.sin(t * 5) : -120;
    var lufs = clipping ? { state: 'lufs', lufs: -11.2 + Math.sin(t) } : { state: 'unmeasured' };
    return {
      seq: telemetry.seq,
      sample_rate: 48000,
      processing: { state: 'active', session_id: telemetry.session },
      input: { channels: [channelLevels(level + 1.5, level - 8), channelLevels(level + 1, level - 9)] },
      output: { channels: [channelLevels(level, level - 6), channelLevels(level - 0.5, level - 7)] },
      loudness: {
        input: {
          momentary: lufs,
          short_term: lufs,
          integrated: clipping ? { state: 'lufs', lufs: -12.4 } : { state: 'no_gated_audio' },
        },
        output: {
          momentary: lufs,
          short_term: lufs,
          integrated: clipping ? { state: 'lufs', lufs: -10.1 } : { state: 'no_gated_audio' },
        },
      },
      gain_reduction: { max_db: clipping ? 5.2 : 0, channels: [] },
      clip_trace: {
        channels: [
          buckets,
          buckets.map(function (x) {
            return Object.assign({}, x, {
              gain_reduction_db: x.gain_reduction_db * 0.8,
              hard_gain_reduction_db: x.hard_gain_reduction_db * 0.8,
            });
          }),
        ],
      },
      monitor: { loudness_match_db: clipping ? -1.4 : null },
    };
  }

  function productCommand(c) {
    var type = c.type;
    switch (type) {
      case 'core.param.list':
        return {
          params: params.map(function (p) {
            return Object.assign({ text: '' }, p);
          }),
        };
      case 'core.param_edit.begin':
      case 'core.param_edit.end':
        return { ok: true };
      case 'core.param_edit.value':
        setParamValue(c.param_id, c.value);
        return { ok: true };
      case 'vantrel.get_phase_mode':
      case 'vantrel.set_phase_mode':
        if (type === 'vantrel.set_phase_mode') state.phase_mode = c.phase_mode;
        return {
          value: state.phase_mode,
          options: [
            { value: 'linear_phase', label: 'Linear Phase' },
            { value: 'minimum_phase', label: 'Minimum Phase' },
          ],
        };
      case 'vantrel.get_clip_bounds_link':
      case 'vantrel.set_clip_bounds_link':
        if (type === 'vantrel.set_clip_bounds_link') state.linked = c.linked;
        return { linked: state.linked };
      case 'vantrel.get_oversampling':
        return oversamplingState();
      case 'vantrel.set_oversampling':
        state.oversampling.mode = c.mode;
        state.oversampling.effective_factor = { off: 1, balanced: 4, quality: 16, custom: 8, ultra: 32, maximum: 64 }[
          c.mode
        ];
        if (typeof c.adaa_enabled === 'boolean') state.oversampling.adaa_enabled = c.adaa_enabled;
        if (typeof c.strict_ceiling === 'string') state.oversampling.strict_ceiling = c.strict_ceiling;
        return oversamplingState();
      case 'vantrel.get_monitor':
        return Object.assign({}, state.monitor);
      case 'vantrel.set_monitor_mode':
        state.monitor.mode = c.mode;
        return Object.assign({}, state.monitor);
      case 'vantrel.set_monitor_loudness_match':
        state.monitor.loudness_match = c.enabled;
        return Object.assign({}, state.monitor);
      case 'vantrel.get_language_settings':
      case 'vantrel.set_language_settings':
        if (type === 'vantrel.set_language_settings') state.language = c.language;
        return { language: state.language, supported_languages: ['system', 'en', 'ja', 'de', 'fr', 'es', 'zh-Hans'] };
      case 'vantrel.get_frame_rate':
      case 'vantrel.set_frame_rate':
        if (c.frame_rate) state.frame_rate = c.frame_rate;
        return state.frame_rate;
      case 'vantrel.get_hover_help':
      case 'vantrel.set_hover_help':
        if (c.hover_help) state.hover_help = c.hover_help;
        return state.hover_help;
      case 'vantrel.get_meter_scale':
      case 'vantrel.set_meter_scale':
        if (c.meter_scale) state.meter_scale = c.meter_scale;
        return state.meter_scale;
      case 'vantrel.get_loudness_reference':
        return state.loudness_reference;
      case 'vantrel.set_loudness_reference':
        state.loudness_reference = c.loudness_reference;
        return state.loudness_reference;
      case 'vantrel.get_diagnostic_settings':
        return { crash_reporting_consent: state.consent };
      case 'vantrel.set_diagnostic_settings':
        state.consent = c.crash_reporting_consent;
        return { crash_reporting_consent: state.consent };
      case 'vantrel.list_presets':
        return catalog();
      case 'vantrel.get_active_preset':
        return Object.assign({}, state.active);
      case 'vantrel.apply_preset':
        return applyPreset(c.preset_id);
      case 'vantrel.step_active_preset': {
        var list = catalog().presets;
        var i = list.findIndex(function (p) {
          return p.id === state.active.preset_id;
        });
        var n = list.length;
        var j = c.step === 'next' ? (i < 0 ? 0 : (i + 1) % n) : i < 0 ? n - 1 : (i + n - 1) % n;
        return applyPreset(list[j].id);
      }
      case 'vantrel.save_user_preset': {
        var id = 'user:' + (1000 + userPresets.length);
        userPresets.push(preset(id, c.name, [], [1, 0.875, 0.5, 0, 1]));
        state.active = { preset_id: id, name: c.name, dirty: false };
        return userState();
      }
      case 'vantrel.overwrite_user_preset':
        state.active = {
          preset_id: c.preset_id,
          name: (
            userPresets.find(function (p) {
              return p.id === c.preset_id;
            }) || {}
          ).name,
          dirty: false,
        };
        return userState();
      case 'vantrel.rename_user_preset':
        userPresets.forEach(function (p) {
          if (p.id === c.preset_id) p.name = c.name;
        });
        if (state.active.preset_id === c.preset_id) state.active.name = c.name;
        return userState();
      case 'vantrel.delete_user_preset':
        userPresets = userPresets.filter(function (p) {
          return p.id !== c.preset_id;
        });
        return userState();
      case 'vantrel.get_telemetry':
        if (!state.visible || telemetry.mode === 'hidden') return { visible: false, telemetry: null };
        if (telemetry.mode === 'stopped') return { visible: true, telemetry: null };
        return { visible: true, telemetry: makeSnapshot() };
      case 'vantrel.reset_telemetry_maxima':
      case 'vantrel.reset_integrated_loudness':
      case 'vantrel.open_help_document':
      case 'vantrel.generate_support_file':
        return null;
      default:
        throw new Error('[INVALID_ARGUMENT] Unsupported Vantrel device command: ' + type);
    }
  }

  function host(cmd, args) {
    switch (cmd) {
      case 'vantrel.page_diagnostic':
        return { ok: true };
      case 'get_plugin_info':
        return { plugin_name: 'Vantrel Pro' };
      case 'get_frontend_runtime_context':
        return (
          config.runtimeContext || {
            os: 'windows',
            pluginFormat: 'vst3',
            hostFamily: 'generic',
            hostName: 'Fake Host',
            processName: 'fakehost.exe',
          }
        );
      case 'write_to_log':
      case 'vantrel.log_gui_error':
      case 'focus_host_window':
      case 'begin_gui_resize_drag':
      case 'end_gui_resize_drag':
      case 'apply_native_cursor':
        return { ok: true };
      case 'request_gui_resize':
        return { ok: true, width: args.request.width, height: args.request.height };
      case 'vantrel.notice_sequence':
        return { sequence: state.noticeSequence };
      case 'subscribe_device_events':
      case 'subscribe_backend_errors': {
        var token = String(args.channel);
        var m = /^__CHANNEL__:(\d+)$/.exec(token);
        if (!m) throw new Error('Failed to deserialize channel: Invalid channel ID format: ' + token);
        (cmd === 'subscribe_device_events' ? eventChannels : errorChannels).push({ id: Number(m[1]), next: 0 });
        return { ok: true };
      }
      case 'execute_device_command': {
        var c = args.request.command;
        var failure = failures[c.type];
        if (failure) {
          delete failures[c.type];
          throw new Error(failure);
        }
        return { ok: true, result: productCommand(c) };
      }
      default:
        throw new Error('Command not found: ' + cmd);
    }
  }

  window.ipc = {
    postMessage: function (text) {
      var request = JSON.parse(text);
      var args = request.inner;
      log.push({ cmd: request.cmd, args: JSON.parse(JSON.stringify(args)), at: performance.now() });
      setTimeout(function () {
        var result;
        try {
          result = host(request.cmd, args);
        } catch (e) {
          internals.invoke[request.error] &&
            internals.invoke[request.error](new Error(JSON.stringify(e.message).slice(1, -1)));
          return;
        }
        var fn = internals.invoke[request.callback];
        if (fn) fn(JSON.parse(JSON.stringify(result === undefined ? null : result)));
      }, latencyMs);
    },
  };

  window.__fakeDevice = {
    /**
     * The browser bridge's connection ends with this close code and reason,
     * announced as the browser bootstrap does (its LOST_EVENT, which the page
     * reads as BRIDGE_LOST_EVENT; the page's lost-connection tests fail if
     * this spelling differs).
     */
    loseConnection: function (code, reason) {
      internals.bridge.lost = {
        code: code,
        reason: reason,
        message: 'GUI bridge connection closed (' + code + ' ' + reason + ')',
      };
      window.dispatchEvent(new CustomEvent('quor-bridge-lost', { detail: internals.bridge.lost }));
    },
    log: log,
    state: state,
    params: params,
    telemetry: telemetry,
    /** Commands of execute_device_command, by type. */
    commands: function (type) {
      return log
        .filter(function (e) {
          return e.cmd === 'execute_device_command' && (!type || e.args.request.command.type === type);
        })
        .map(function (e) {
          return e.args.request.command;
        });
    },
    setTelemetry: function (mode) {
      telemetry.mode = mode;
    },
    setLatency: function (ms) {
      latencyMs = ms;
    },
    newSession: function () {
      telemetry.session++;
    },
    failNext: function (type, text) {
      failures[type] = text;
    },
    emitCustom: function (payload) {
      emitDeviceEvent({ type: 'custom', payload: payload });
    },
    emitParams: function (values) {
      emitDeviceEvent({ type: 'parameter', payload: { type: 'param-values', values: values } });
    },
    backendError: function (code, message) {
      errorChannels.forEach(function (c) {
        send(c.id, errorChannels, { type: 'drovik.backend_error.v1', code: code, message: message });
      });
    },
    paramId: function (name) {
      return paramByName[name] && paramByName[name].param_id;
    },
  };
  // A second browser: the bridge refused it before anything was asked.
  if (config.browserBridge === 'refused') {
    window.__fakeDevice.loseConnection(4001, 'Another browser is already connected to this plugin GUI');
    window.invoke = function () {
      return Promise.reject(new Error(internals.bridge.lost.message));
    };
  }
})();
