// The PulseAudio client functions the capture back end calls, opened on the
// first use of the sound server (a device list, a sound check, a recording)
// instead of at start: libpulse brings its codec and D-Bus libraries along.
#pragma once

#include <pulse/pulseaudio.h>

namespace nostrel::pulse {

struct PulseApi {
    decltype(&::pa_channel_map_init_auto) channel_map_init_auto;
    decltype(&::pa_context_connect) context_connect;
    decltype(&::pa_context_disconnect) context_disconnect;
    decltype(&::pa_context_errno) context_errno;
    decltype(&::pa_context_get_server_info) context_get_server_info;
    decltype(&::pa_context_get_sink_info_by_name) context_get_sink_info_by_name;
    decltype(&::pa_context_get_source_info_list) context_get_source_info_list;
    decltype(&::pa_context_get_state) context_get_state;
    decltype(&::pa_context_new) context_new;
    decltype(&::pa_context_rttime_new) context_rttime_new;
    decltype(&::pa_context_set_state_callback) context_set_state_callback;
    decltype(&::pa_context_unref) context_unref;
    decltype(&::pa_frame_size) frame_size;
    decltype(&::pa_operation_cancel) operation_cancel;
    decltype(&::pa_operation_unref) operation_unref;
    decltype(&::pa_rtclock_now) rtclock_now;
    decltype(&::pa_stream_connect_record) stream_connect_record;
    decltype(&::pa_stream_disconnect) stream_disconnect;
    decltype(&::pa_stream_drop) stream_drop;
    decltype(&::pa_stream_get_state) stream_get_state;
    decltype(&::pa_stream_new) stream_new;
    decltype(&::pa_stream_peek) stream_peek;
    decltype(&::pa_stream_readable_size) stream_readable_size;
    decltype(&::pa_stream_set_read_callback) stream_set_read_callback;
    decltype(&::pa_stream_set_state_callback) stream_set_state_callback;
    decltype(&::pa_stream_unref) stream_unref;
    decltype(&::pa_strerror) strerror;
    decltype(&::pa_threaded_mainloop_free) threaded_mainloop_free;
    decltype(&::pa_threaded_mainloop_get_api) threaded_mainloop_get_api;
    decltype(&::pa_threaded_mainloop_lock) threaded_mainloop_lock;
    decltype(&::pa_threaded_mainloop_new) threaded_mainloop_new;
    decltype(&::pa_threaded_mainloop_signal) threaded_mainloop_signal;
    decltype(&::pa_threaded_mainloop_start) threaded_mainloop_start;
    decltype(&::pa_threaded_mainloop_stop) threaded_mainloop_stop;
    decltype(&::pa_threaded_mainloop_unlock) threaded_mainloop_unlock;
    decltype(&::pa_threaded_mainloop_wait) threaded_mainloop_wait;
};

// libpulse. Throws tolvern::LibraryMissing when it cannot be loaded; a later
// call tries again.
const PulseApi& pulse_api();

}  // namespace nostrel::pulse
