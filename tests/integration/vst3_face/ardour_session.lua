-- Run by ardour7-lua (Dummy backend, its sine-wave input): makes a session
-- with a stereo track holding the plug-in's VST3 face, sets its input gain,
-- measures the track with two gains, sets every other value the user sets,
-- saves, reopens the session and reads every value back. Prints "ardour-session: passed" when every step held.
local folder = arg[1]
local name = "vantrel"
local function check(condition, what)
  if not condition then
    print("ardour-session: FAILED: " .. what)
    error(what)
  end
  print("ardour-session: " .. what)
end

ARDOUR.config():set_hide_dummy_backend(false)
check(not AudioEngine:set_backend("None (Dummy)", "", ""):isnil(), "Dummy backend")
AudioEngine:set_device_name("Sine Wave")
local session = create_session(folder, name, 48000)
check(session ~= nil, "session created")

local found = false
for info in ARDOUR.LuaAPI.list_plugins():iter() do
  if info.name == "Vantrel Pro" then found = info.type == ARDOUR.PluginType.VST3 end
end
check(found, "VST3 plug-in listed")

local track = session:new_audio_track(2, 2, nil, 1, "Clip", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local plugin = ARDOUR.LuaAPI.new_plugin(session, "Vantrel Pro", ARDOUR.PluginType.VST3, "")
check(not plugin:isnil(), "plug-in made")
check(track:add_processor_by_index(plugin, 0, nil, true) == 0, "plug-in inserted")
check(plugin:to_insert():plugin(0):parameter_count() == 10, "10 parameters")
track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

-- The track's peak, in dB, after the plug-in ran for a while with `gain`
-- (input gain, -24 dB .. +12 dB).
local function level(gain)
  ARDOUR.LuaAPI.set_processor_param(plugin, 0, gain)
  ARDOUR.LuaAPI.usleep(400000)
  track:peak_meter():reset_max()
  ARDOUR.LuaAPI.usleep(400000)
  return track:peak_meter():meter_level(0, ARDOUR.MeterType.MeterMaxPeak)
end
session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
local quiet = level(0.0)    -- -24 dB
local louder = level(0.25)  -- -15 dB
session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(200000)
print(string.format("ardour-session: peaks %.2f dB and %.2f dB", quiet, louder))
check(quiet > -80 and math.abs(louder - quiet - 9) < 1.5, "rendered through the plug-in: 9 dB more input gain, 9 dB louder")

-- Every parameter but Bypass away from its default, by its index (the
-- plug-in's parameter order), as the host's generic controls set them.
local saved = {[0] = 0.25, [1] = 0.6, [3] = 0.8, [4] = 0.3, [5] = 0.9, [6] = 0.4, [7] = 1.0, [8] = 0.0, [9] = 0.7}
for index, value in pairs(saved) do
  ARDOUR.LuaAPI.set_processor_param(plugin, index, value)
end
ARDOUR.LuaAPI.usleep(200000)

session:save_state("", false, false, false, false, false)
close_session()

local reopened = load_session(folder, name)
check(reopened ~= nil, "session reopened")
local reloaded = nil
for route in reopened:get_routes():iter() do
  local processor = route:nth_plugin(0)
  if not processor:isnil() and processor:name() == "Vantrel Pro" then reloaded = processor end
end
check(reloaded ~= nil, "plug-in reloaded")
for index, value in pairs(saved) do
  local read = ARDOUR.LuaAPI.get_processor_param(reloaded, index)
  check(read ~= nil and math.abs(read - value) < 1e-6,
        string.format("reopened with parameter %d at %.2f (read %s)", index, value, tostring(read)))
end
close_session()
print("ardour-session: passed")
