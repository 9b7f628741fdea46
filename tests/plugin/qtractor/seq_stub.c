/* An ALSA sequencer that accepts everything and never delivers an event, preloaded into
 * Qtractor where the machine has no /dev/snd/seq (containers, CI): Qtractor will not open
 * a session without its MIDI engine. Only calls on the sequencer handle are replaced;
 * libasound's record accessors stay the real ones. */
#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

/* Exports functions under ALSA's own sequencer names, so that the dynamic linker binds the
   program's calls here first. Opening creates one pipe and hands out a dummy handle; the poll
   functions then offer the pipe's read end, which stays silent. Lookups and listings answer
   -ENOENT, and most other calls return 0 and keep nothing. */
typedef struct snd_seq snd_seq_t;
typedef void snd_seq_event_t;
typedef void snd_seq_client_info_t;
typedef void snd_seq_port_info_t;
typedef void snd_seq_queue_status_t;
typedef void snd_seq_queue_tempo_t;
typedef void snd_seq_queue_timer_t;
typedef void snd_seq_query_subscribe_t;
typedef void snd_seq_remove_events_t;
typedef void snd_seq_port_subscribe_t;
/* Record sizes are known only to libasound, so they are asked for at run time; the void typedefs
   above serve for pointers alone. */
extern size_t snd_seq_queue_status_sizeof(void);
extern size_t snd_seq_queue_tempo_sizeof(void);

/* -1 marks a pipe not yet made. Both ends stay open for the life of the process: closing the write
   end would make poll report a hang-up on the read end. */
static int quiet_pipe[2] = {-1, -1}; /* polled for input that never comes */
/* Only the address matters: it gives callers a non-null handle, the same one for every open. */
static char handle;
static int next_port;

/* The pipe is made on the first open and reused after a close. If pipe() fails, *h is left unset
   and the negative errno is returned, as ALSA calls do. */
int snd_seq_open(snd_seq_t** h, const char* name, int streams, int mode) {
    if (quiet_pipe[0] < 0 && pipe(quiet_pipe) != 0) return -errno;
    *h = (snd_seq_t*)&handle;
    return 0;
}
int snd_seq_close(snd_seq_t* h) { return 0; }
int snd_seq_set_client_name(snd_seq_t* h, const char* name) { return 0; }
int snd_seq_client_id(snd_seq_t* h) { return 128; }
int snd_seq_alloc_queue(snd_seq_t* h) { return 0; }
int snd_seq_free_queue(snd_seq_t* h, int q) { return 0; }
/* Ports count up from 0 across all handles, and deleting one doesn't free its number. */
int snd_seq_create_simple_port(snd_seq_t* h, const char* name, unsigned caps, unsigned type) { return next_port++; }
int snd_seq_delete_simple_port(snd_seq_t* h, int port) { return 0; }
int snd_seq_drain_output(snd_seq_t* h) { return 0; }
int snd_seq_drop_input(snd_seq_t* h) { return 0; }
int snd_seq_drop_output(snd_seq_t* h) { return 0; }
/* Returns at once even for a blocking open and leaves *ev unwritten, so the result must be checked
   first. */
int snd_seq_event_input(snd_seq_t* h, snd_seq_event_t** ev) { return -EAGAIN; }
int snd_seq_event_input_pending(snd_seq_t* h, int fetch) { return 0; }
int snd_seq_event_output(snd_seq_t* h, snd_seq_event_t* ev) { return 0; }
int snd_seq_event_output_direct(snd_seq_t* h, snd_seq_event_t* ev) { return 0; }
int snd_seq_control_queue(snd_seq_t* h, int q, int type, int value, snd_seq_event_t* ev) { return 0; }
int snd_seq_get_any_client_info(snd_seq_t* h, int client, snd_seq_client_info_t* info) { return -ENOENT; }
int snd_seq_get_any_port_info(snd_seq_t* h, int client, int port, snd_seq_port_info_t* info) { return -ENOENT; }
int snd_seq_get_port_info(snd_seq_t* h, int port, snd_seq_port_info_t* info) { return -ENOENT; }
int snd_seq_set_port_info(snd_seq_t* h, int port, snd_seq_port_info_t* info) { return 0; }
int snd_seq_get_queue_status(snd_seq_t* h, int q, snd_seq_queue_status_t* s) {
    memset(s, 0, snd_seq_queue_status_sizeof());
    return 0;
}
/* Tempo values set below aren't stored, so a read after a set still yields zeros. */
int snd_seq_get_queue_tempo(snd_seq_t* h, int q, snd_seq_queue_tempo_t* t) {
    memset(t, 0, snd_seq_queue_tempo_sizeof());
    return 0;
}
int snd_seq_set_queue_tempo(snd_seq_t* h, int q, snd_seq_queue_tempo_t* t) { return 0; }
int snd_seq_set_queue_timer(snd_seq_t* h, int q, snd_seq_queue_timer_t* t) { return 0; }
int snd_seq_poll_descriptors_count(snd_seq_t* h, short events) { return 1; }
/* Fills the one entry promised by the count above, or none when space is 0. The requested events
   are ignored in favour of POLLIN. */
int snd_seq_poll_descriptors(snd_seq_t* h, struct pollfd* p, unsigned space, short events) {
    if (space < 1) return 0;
    p[0].fd = quiet_pipe[0];
    p[0].events = POLLIN;
    p[0].revents = 0;
    return 1;
}
/* An error on the first step ends a caller's listing loop with no clients found. */
int snd_seq_query_next_client(snd_seq_t* h, snd_seq_client_info_t* info) { return -ENOENT; }
int snd_seq_query_next_port(snd_seq_t* h, snd_seq_port_info_t* info) { return -ENOENT; }
int snd_seq_query_port_subscribers(snd_seq_t* h, snd_seq_query_subscribe_t* q) { return -ENOENT; }
int snd_seq_remove_events(snd_seq_t* h, snd_seq_remove_events_t* r) { return 0; }
int snd_seq_subscribe_port(snd_seq_t* h, snd_seq_port_subscribe_t* s) { return 0; }
int snd_seq_unsubscribe_port(snd_seq_t* h, snd_seq_port_subscribe_t* s) { return 0; }
