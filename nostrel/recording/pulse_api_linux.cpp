/*
 * Fills a table of libpulse function pointers from the shared library on the first call and hands
 * that same table to every later caller.
 */
#include "nostrel/recording/pulse_api_linux.h"

#include "tolvern/shared_library.h"

namespace nostrel::pulse {

namespace {

PulseApi load() {
    // Static, so that the library object outlives this call and the pointers taken from it stay
    // usable.
    static const tolvern::SharedLibrary lib({"libpulse.so.0"});
    // Zeroed, so a field without a line below stays null.
    PulseApi api{};
// For context_new this takes the type of pa_context_new and looks up "pa_context_new"; decltype
// evaluates nothing, so the program needs no link to libpulse.
#define ORVANTA_PULSE(name) api.name = lib.function<decltype(&::pa_##name)>("pa_" #name)
    ORVANTA_PULSE(channel_map_init_auto);
    ORVANTA_PULSE(context_connect);
    ORVANTA_PULSE(context_disconnect);
    ORVANTA_PULSE(context_errno);
    ORVANTA_PULSE(context_get_server_info);
    ORVANTA_PULSE(context_get_sink_info_by_name);
    ORVANTA_PULSE(context_get_source_info_list);
    ORVANTA_PULSE(context_get_state);
    ORVANTA_PULSE(context_new);
    ORVANTA_PULSE(context_rttime_new);
    ORVANTA_PULSE(context_set_state_callback);
    ORVANTA_PULSE(context_unref);
    ORVANTA_PULSE(frame_size);
    ORVANTA_PULSE(operation_cancel);
    ORVANTA_PULSE(operation_unref);
    ORVANTA_PULSE(rtclock_now);
    ORVANTA_PULSE(stream_connect_record);
    ORVANTA_PULSE(stream_disconnect);
    ORVANTA_PULSE(stream_drop);
    ORVANTA_PULSE(stream_get_state);
    ORVANTA_PULSE(stream_new);
    ORVANTA_PULSE(stream_peek);
    ORVANTA_PULSE(stream_readable_size);
    ORVANTA_PULSE(stream_set_read_callback);
    ORVANTA_PULSE(stream_set_state_callback);
    ORVANTA_PULSE(stream_unref);
    ORVANTA_PULSE(strerror);
    ORVANTA_PULSE(threaded_mainloop_free);
    ORVANTA_PULSE(threaded_mainloop_get_api);
    ORVANTA_PULSE(threaded_mainloop_lock);
    ORVANTA_PULSE(threaded_mainloop_new);
    ORVANTA_PULSE(threaded_mainloop_signal);
    ORVANTA_PULSE(threaded_mainloop_start);
    ORVANTA_PULSE(threaded_mainloop_stop);
    ORVANTA_PULSE(threaded_mainloop_unlock);
    ORVANTA_PULSE(threaded_mainloop_wait);
#undef ORVANTA_PULSE
    return api;
}

}  // namespace

const PulseApi& pulse_api() {
    // When load() throws, the static stays unset and the next call runs it again; threads arriving
    // together wait for one load.
    static const PulseApi api = load();
    return api;
}

}  // namespace nostrel::pulse
