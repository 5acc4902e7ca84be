/* The engine's C API: endpoints, identity, primitives, the key exchange core and the log.
 *
 * Conventions: calls return 0 for success and a negative number for failure (-1 in general);
 * constructors return NULL on failure. Every zn_ep_* call takes the endpoint's recursive lock.
 * Callbacks run on the endpoint's engine thread with that lock held: they may call zn_ep_* on the
 * same endpoint, must not block and must not call zn_ep_stop_checked. Texts and records handed to
 * a callback are valid only during the call. Secrets handed in are copied and wiped after use.
 */
#ifndef ZN_ZN_H
#define ZN_ZN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Identity record and primitives ---------------------------------------------------- */

/* 160 bytes; wiped after use wherever it is a temporary. */
typedef struct zn_identity {
    uint8_t ed_public[32];
    uint8_t ed_secret[64]; /* seed followed by the public key */
    uint8_t x_public[32];  /* Ed25519 public key converted to X25519 */
    uint8_t x_secret[32];  /* Ed25519 secret key converted to X25519 */
} zn_identity;

int zn_crypto_init(void);
void zn_random(void *buf, size_t len);
uint64_t zn_random64(void);
void zn_wipe(void *buf, size_t len);
int zn_sha512(uint8_t out[64], const void *data, size_t len);
int zn_hmac256(uint8_t out[32], const void *key, size_t key_len, const void *msg, size_t msg_len);
/* HKDF-SHA-256; a NULL salt means 32 zero bytes; info is a NUL-terminated text. */
int zn_hkdf(uint8_t *out, size_t out_len, const uint8_t *salt, size_t salt_len, const uint8_t *ikm,
            size_t ikm_len, const char *info);
int zn_x25519_keypair(uint8_t pub[32], uint8_t sec[32]);
/* -1 when the result is all zero (a low-order peer point). */
int zn_x25519(uint8_t shared[32], const uint8_t own_secret[32], const uint8_t peer_public[32]);
int zn_ed_to_x(const uint8_t ed_public[32], uint8_t x_public[32]);
int zn_sign(const zn_identity *id, const void *msg, size_t len, uint8_t sig[64]);
/* "xxxx-xxxx-xxxx" from the first six bytes of a keyed BLAKE2b hash of the key. */
int zn_fingerprint(const uint8_t pub[32], char out[16]);

int zn_identity_load_or_create(const char *path, zn_identity *out);
int zn_identity_public(const char *state_dir, uint8_t out[32]);
/* 1 when there is no identity file (out stays zero); never creates one. */
int zn_identity_public_existing(const char *state_dir, uint8_t out[32]);
int zn_identity_sign(const char *state_dir, const void *msg, size_t len, uint8_t sig[64]);
int zn_identity_sign_loaded(const zn_identity *id, const void *msg, size_t len, uint8_t sig[64]);

/* ---- CPace (ristretto255, SHA-512) and the password scalar ------------------------------- */

/* out: the 32-byte scalar, then the 32-byte public point. */
int zn_cpace_start(uint8_t out[64], const uint8_t *prs, size_t prs_len, const uint8_t *ci,
                   size_t ci_len, const uint8_t *sid, size_t sid_len);
/* As zn_cpace_start; scalar (optional) replaces the random one, generator (optional) receives
 * the generator point. */
int zn_cpace_start_fixed(uint8_t out[64], const uint8_t *prs, size_t prs_len, const uint8_t *ci,
                         size_t ci_len, const uint8_t *sid, size_t sid_len,
                         const uint8_t *scalar, uint8_t *generator);
int zn_cpace_finish(const uint8_t scalar[32], const uint8_t peer_point[32], const uint8_t *sid,
                    size_t sid_len, const uint8_t ya[32], const uint8_t *ada, size_t ada_len,
                    const uint8_t yb[32], const uint8_t *adb, size_t adb_len, uint8_t isk[64]);
/* Argon2id v1.3 of the password's bytes; mem_kib in KiB. */
int zn_prs_from_password(const char *password, const uint8_t salt[16], uint32_t ops_limit,
                         uint32_t mem_kib, uint8_t out[32]);

/* ---- Clocks, ids, aliases and the log ---------------------------------------------------- */

uint64_t zn_now_us(void);
uint64_t zn_wall_us(void);
/* "%03u %03u %03u" of the id's last nine digits; returns the length. */
int zn_format_id(uint64_t id, char out[16]);
/* Nine-digit alias of (key, kind, minute, index). Kinds: 112 own rotating, 113 pair. */
uint32_t zn_alias(const uint8_t key[32], uint8_t kind, uint32_t minute, uint8_t index);

/* Opens (appends; truncates when over 2 MiB) the process-wide log file. NULL on failure, and the
 * previous log file stays in use. The result is a FILE*. */
void *zn_log_file(const char *path);
void zn_log(const char *tag, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int zn_log_text(const char *tag, const char *text);

/* ---- Records shared with the application ------------------------------------------------- */

typedef struct zn_ep zn_ep;

typedef struct PeerInfo {
    uint64_t id;
    char name[33];
    char fingerprint[19];
    uint32_t password_proven;
    char address[48];
    char sas[8];
    uint8_t viewer_key[32];
    uint8_t auth_info[256];
    uint32_t auth_info_len;
    uint64_t looked_up_by;
} PeerInfo;

/* What on_incoming (queue form) and zn_ep_request_shown hand over: 448 bytes. */
typedef struct RequestRecord {
    uint64_t ask_number;
    uint64_t ask_time_us;
    uint64_t deadline_us;
    PeerInfo peer;
} RequestRecord;

typedef struct AnswerResult {
    uint32_t code;
    uint64_t ask_number;
    uint64_t session_number;
} AnswerResult;

typedef struct VideoFrame {
    uint32_t frame_id;
    const uint8_t *data;
    size_t length;
    uint32_t flags;
    uint64_t capture_us;
    int64_t local_capture_us;
    uint64_t last_arrival_us;
    uint64_t first_arrival_us;
} VideoFrame;

typedef struct InputEvent {
    uint32_t type;
    uint32_t x, y;
    uint32_t button;
    uint32_t down;
    int32_t dx, dy;
    uint32_t key;
    uint32_t code;
} InputEvent;

/* One game controller's state, 12 bytes; all zero is the neutral state. on_pad hands over these
 * 12 bytes as they lie in memory. */
typedef struct PadState {
    uint16_t buttons; /* one bit per button */
    uint8_t left_trigger;
    uint8_t right_trigger;
    int16_t left_x, left_y;
    int16_t right_x, right_y;
} PadState;

typedef struct zn_fx_offer_info zn_fx_offer_info;

typedef void (*zn_on_status)(void *user, uint32_t code, const char *text);
typedef int (*zn_on_incoming)(void *user, const PeerInfo *peer);
typedef void (*zn_on_session)(void *user, int up);
typedef void (*zn_on_video)(void *user, const VideoFrame *frame);
typedef void (*zn_on_audio)(void *user, const uint8_t *data, int length, uint32_t seq,
                            int64_t local_capture_us);
/* Host: one call per applied event and per new pointer position, in the order they were made. */
typedef void (*zn_on_input)(void *user, const InputEvent *event);
/* Host, optional: asked before each button, scroll, key, character or relative move is applied;
 * 0 = not now (nothing applied; the viewer sends it again and later events wait behind it). */
typedef int (*zn_on_input_gate)(void *user);
typedef void (*zn_on_recovery)(void *user, uint32_t frame_id);
typedef void (*zn_on_rate)(void *user, uint32_t bps);
typedef void (*zn_on_control)(void *user, const char *key, const char *value);
typedef void (*zn_on_clip)(void *user, const char *text);
typedef void (*zn_on_blob)(void *user, int kind, const uint8_t *data, size_t length);
typedef void (*zn_on_fx_offer)(void *user, const zn_fx_offer_info *offer);
typedef void (*zn_on_fx_busy)(void *user, int busy);
typedef void (*zn_on_fx_sent)(void *user, uint32_t offer_id, uint64_t served, uint64_t total);
/* Host: the 12 bytes of a PadState, whenever the reported controller state changes, and an
 * all-zero state when a session ends while the last one was not. */
typedef void (*zn_on_pad)(void *user, const uint8_t state[12]);

enum { ZN_ROLE_HOST = 1, ZN_ROLE_VIEWER = 2 };
enum { ZN_ROUTE_ANY = 0, ZN_ROUTE_DIRECT = 1, ZN_ROUTE_RELAY = 2 };

/* Copied whole at start; the texts it points to must outlive the endpoint, except password,
 * which is copied at start and never read again. */
typedef struct EndpointConfig {
    uint32_t role;
    const char *rv_host;
    uint32_t rv_port;
    const char *state_dir;
    const char *name;
    uint32_t route_mode;
    uint32_t udp_port;
    uint32_t accept_unannounced;
    const char *password;
    uint32_t allow_requests;
    int32_t idle_timeout_ms;
    void *user;
    zn_on_status on_status;
    zn_on_incoming on_incoming;
    zn_on_session on_session;
    zn_on_video on_video;
    zn_on_audio on_audio;
    zn_on_input on_input;
    zn_on_input_gate on_input_gate;
    zn_on_recovery on_recovery;
    zn_on_rate on_rate;
    zn_on_control on_control;
    zn_on_clip on_clip;
    zn_on_blob on_blob;
    zn_on_fx_offer on_fx_offer;
    zn_on_fx_busy on_fx_busy;
    zn_on_fx_sent on_fx_sent;
    zn_on_pad on_pad;
} EndpointConfig;

typedef int (*zn_queue_on_incoming)(void *user, const RequestRecord *request);
typedef void (*zn_queue_on_gone)(void *user, uint64_t ask_number, uint32_t code);

typedef struct RequestQueueConfig {
    uint64_t size; /* must be sizeof(RequestQueueConfig), 40 */
    uint32_t slots; /* 1..4 */
    void *user;
    zn_queue_on_incoming on_incoming;
    zn_queue_on_gone on_gone;
} RequestQueueConfig;

/* 1 admit without asking, 0 the normal way, anything else refuse. */
typedef int (*zn_admission_fn)(void *user, const PeerInfo *peer);
/* Nonzero fails the acceptance. */
typedef int (*zn_activation_fn)(void *user);
typedef void (*zn_policy_fn)(void *user);

typedef struct EngineStats {
    double rtt_ms;
    double min_rtt_ms;
    double clock_offset_ms;
    uint64_t datagrams_sent;
    uint64_t data_packets_received;
    uint64_t bytes_sent;
    uint64_t bytes_received;
    uint64_t data_packets_sent;
    uint64_t packets_asked_again;
    uint64_t packets_lost;
    uint64_t duplicates;
    uint64_t tail_asks;
    uint64_t reliable_fragments_sent;
    uint64_t file_bytes_sent;
    uint64_t file_bytes_received;
    double file_rate_kbps;
    uint64_t parity_fragments_sent;
    uint64_t fragments_rebuilt;
    double parity;
    double loss;
    double repair_time_ms;
    double rate_kbps;
    double pacing_rate_kbps;
    double delivery_rate_kbps;
    double queue_delay_ms;
    double min_delay_ms;
    double ceiling_kbps;
    uint64_t queued_bytes;
    uint64_t frames_completed;
    uint64_t frames_shown;
    uint64_t frames_skipped;
    uint64_t recoveries;
    uint64_t key_frames_shown;
    uint32_t last_frame;
    uint32_t waiting_for_key_frame;
    uint32_t relay;
    uint32_t lan;
} EngineStats;

typedef struct ConnectArgs {
    uint64_t target;
    const char *password;
    const uint8_t *ticket;
    size_t ticket_len;
    const uint8_t *auth_info;
    size_t auth_info_len;
    const uint8_t *expected_host_key; /* 32 bytes or NULL */
} ConnectArgs;

/* ---- Endpoint life ------------------------------------------------------------------------ */

zn_ep *zn_ep_start(const EndpointConfig *config);
zn_ep *zn_ep_start_queue_guarded(const EndpointConfig *config, const RequestQueueConfig *queue,
                                 zn_admission_fn admission, void *admission_user);
/* 1 (nothing changed) when only_if_idle and a session is up; else 0 after retiring. */
int zn_ep_retire(zn_ep *ep, int only_if_idle);
/* -1 (nothing freed; keep the handle) from the engine thread or when the join fails. */
int zn_ep_stop_checked(zn_ep *ep);
int zn_ep_apply_policy(zn_ep *ep, zn_policy_fn fn, void *user);
uint64_t zn_ep_video_epoch(zn_ep *ep);
void zn_ep_get_stats(zn_ep *ep, EngineStats *out);
int zn_ep_identity_public(zn_ep *ep, uint8_t out[32]);

/* ---- Sessions ------------------------------------------------------------------------------ */

void zn_ep_close(zn_ep *ep);
int zn_ep_close_in_session(zn_ep *ep, uintptr_t session);
void zn_ep_send_control(zn_ep *ep, const char *key, const char *value);
int zn_ep_send_control_in_session(zn_ep *ep, uintptr_t session, const char *key,
                                  const char *value);

/* ---- Media (video, audio, key frames) ------------------------------------------------------ */

/* Host: cuts one encoded frame into fragments (1139 bytes each) with parity and queues them.
 * -1 when no session is up or the frame needs more than 4000 fragments (4 556 000 bytes).
 * Frame numbers rise by exactly one from frame to frame within a session. */
int zn_ep_send_video(zn_ep *ep, const uint8_t *data, size_t length, uint32_t frame_id,
                     uint8_t flags, uint32_t recover_from, uint64_t capture_us);
int zn_ep_send_video_in_session(zn_ep *ep, uintptr_t session, const uint8_t *data, size_t length,
                                uint32_t frame_id, uint8_t flags, uint32_t recover_from,
                                uint64_t capture_us);
/* Host: one audio packet of at most 1000 bytes; -1 when longer or no session is up. */
int zn_ep_send_audio(zn_ep *ep, const uint8_t *data, size_t length, uint32_t seq,
                     uint64_t capture_us);
int zn_ep_send_audio_in_session(zn_ep *ep, uintptr_t session, const uint8_t *data, size_t length,
                                uint32_t seq, uint64_t capture_us);
/* Host: milliseconds the queued video and resends need at the current rate; 0 when none. */
double zn_ep_backlog_ms(zn_ep *ep);
/* Viewer: frame_id did not decode; asks the host for a key frame unless a wait already runs. */
void zn_ep_request_recovery(zn_ep *ep, uint32_t frame_id);
/* Viewer: a decoded frame was shown. Does nothing. */
void zn_ep_frame_displayed(zn_ep *ep, uint32_t frame_id);

/* ---- Reliable messages (clipboard text and blobs) ------------------------------------------ */

/* Replaces whatever message is under way with this text (kind 1, without its terminator).
 * -1 when the text is longer than 1 048 576 bytes or no session is up. */
int zn_ep_send_clip(zn_ep *ep, const char *text);
/* A blob of kind 0..255 other than 1, at most 1 048 576 bytes. -1 for a bad kind or length or
 * no session; -2 while another message is under way (nothing queued: try again later);
 * else 0, with the message number written to *id when id is not NULL. */
int zn_ep_send_blob_id(zn_ep *ep, int kind, const uint8_t *data, size_t length, int *id);
int zn_ep_send_blob(zn_ep *ep, int kind, const uint8_t *data, size_t length);
/* 1 while a message of any kind is under way, else 0. */
int zn_ep_blob_busy(zn_ep *ep);

/* ---- Input and game controllers (viewer sends, host applies) ------------------------------- */

/* Event types: 0 pointer position, 1 button, 2 scroll, 3 key, 4 character, 5 relative move;
 * other types are ignored. Discrete events (1 to 4) are numbered and repeated until the host
 * acknowledges them; when 64 wait already, the event is dropped (check zn_ep_input_room).
 * Positions are state: only the newest travels. Does nothing without a session. */
void zn_ep_send_input(zn_ep *ep, const InputEvent *event);
/* -1 when ep or event is NULL or session does not name the session that is up, else 0. */
int zn_ep_send_input_in_session(zn_ep *ep, uintptr_t session, const InputEvent *event);
/* Records a new controller state; does nothing unless a session is up and the host has switched
 * the controller channel on with its "pad" control. */
void zn_ep_send_pad(zn_ep *ep, const PadState *state);
int zn_ep_send_pad_in_session(zn_ep *ep, uintptr_t session, const PadState *state);
/* The number the next queued event will get (0 at the start of every session). */
uint32_t zn_ep_input_next(zn_ep *ep);
/* The oldest unacknowledged event's number, or zn_ep_input_next when none waits: every number
 * below it has been applied by the host. */
uint32_t zn_ep_input_acked(zn_ep *ep);
/* Free places in the queue of unacknowledged events (64 minus those waiting). */
int zn_ep_input_room(zn_ep *ep);

/* ---- Admission (host) and authentication --------------------------------------------------- */

int zn_ep_set_password(zn_ep *ep, const char *password);
uint32_t zn_ep_password_enabled(zn_ep *ep);
void zn_ep_set_allow_request(zn_ep *ep, int on);
void zn_ep_set_allow_agents(zn_ep *ep, int on);
void zn_ep_set_wait_budget(zn_ep *ep, uint32_t seconds);
void zn_ep_set_request_shown_policy(zn_ep *ep, int on);
int zn_ep_request_shown(zn_ep *ep, uint64_t ask_number, RequestRecord *out);
uint32_t zn_ep_answer_request(zn_ep *ep, uint64_t ask_number, int accept,
                              zn_activation_fn activation, void *activation_user,
                              AnswerResult *out);
int zn_ep_set_blocked(zn_ep *ep, const uint8_t *keys, size_t count);
int zn_ep_peer(zn_ep *ep, PeerInfo *out);

/* ---- Rendezvous, relay and addressing ------------------------------------------------------ */

int zn_ep_set_addressing(zn_ep *ep, int rotating, const uint8_t *pair_keys, size_t count);
int zn_ep_connect_with(zn_ep *ep, const ConnectArgs *args);
int zn_ep_pair(zn_ep *ep, uint8_t pair_secret[32], uint8_t peer_key[32]);

/* ---- File transfer: offers and listings ---------------------------------------------------- */

enum { ZN_FX_FILE = 0, ZN_FX_FOLDER = 1, ZN_FX_PICTURE = 2 };
/* Allow-mask bits: pictures, and files with folders. */
enum { ZN_FX_ALLOW_PICTURES = 1, ZN_FX_ALLOW_FILES = 2 };

/* Produces a picture's bytes in memory from malloc, which the engine frees; 0 on success. */
typedef int (*zn_fx_make_fn)(void *arg, uint8_t **data, size_t *length);
typedef void (*zn_fx_release_fn)(void *arg);

/* One thing to offer. path: absolute; required for files and folders. name: display name (NULL
 * or empty: the path's last component, else "picture.png"). size: reported to the peer only.
 * A picture without a path needs make. Ownership of arg passes to the engine at zn_fx_offer:
 * release(arg) runs exactly once, when the offer is freed or at once when the offer fails. */
typedef struct zn_fx_thing {
    uint32_t kind;
    const char *path;
    const char *name;
    uint64_t size;
    zn_fx_make_fn make;
    void *arg;
    zn_fx_release_fn release;
} zn_fx_thing;

typedef struct zn_fx_offer_thing {
    uint32_t kind;
    uint64_t size;
    const char *name; /* sanitized: no '/', backslash or control byte; never "", "." or ".." */
} zn_fx_offer_thing;

/* A peer's announced offer, valid only during on_fx_offer. */
struct zn_fx_offer_info {
    uint32_t offer_id;
    uint32_t how;
    uint32_t x;
    uint32_t y;
    const char *text;
    uint32_t thing_count;
    const zn_fx_offer_thing *things;
};

/* One listing entry. */
typedef struct zn_fx_entry {
    uint32_t kind;
    uint64_t size;
    uint64_t mtime_ms; /* since 1970; 0 for pictures */
    char name[1024];   /* '/'-separated relative name, NUL-terminated */
} zn_fx_entry;

/* Offer id, or 0 on failure (every thing released; without file transfer nothing is released). */
uint32_t zn_fx_offer(zn_ep *ep, const zn_fx_thing *things, int count);
/* As zn_fx_offer, for an AI agent: opened without links, hidden names or leaving each thing. */
uint32_t zn_fx_offer_agent(zn_ep *ep, const zn_fx_thing *things, int count);
/* 0 when the announcement was handed to the reliable channel, -1 otherwise (nothing sent). */
int zn_fx_announce(zn_ep *ep, uint32_t offer_id, int how, const char *text, int x, int y);
void zn_fx_withdraw(zn_ep *ep, uint32_t offer_id);
/* 1 when a session is up and the peer has announced file transfer, else 0. */
int zn_fx_peer(zn_ep *ep);
void zn_fx_allow(zn_ep *ep, int on);
/* Only the two low bits count. Narrowing withdraws local offers and refuses peer offers outside
 * the new mask. */
void zn_fx_allow_mask(zn_ep *ep, uint32_t mask);
/* Reads the entry at *pos (start at 0) and moves *pos past it: 1 an entry, 0 end, -1 malformed.
 * Never reads past length; accepted names are relative, without empty, "." or ".." components,
 * backslashes or bytes below 32. */
int zn_fx_listing_next(const uint8_t *listing, uint64_t length, uint64_t *pos, zn_fx_entry *out);

/* ---- File transfer: pulls ------------------------------------------------------------------ */

/* Opens a pull of item `item` (0: the listing) of the peer's offer from byte `start`. The pull
 * id (> 0); -22 without file transfer, without a free slot or memory; -20 without a session,
 * when the peer lacks file transfer, or while stopping; -5 when the offer is refused or its
 * kinds are not allowed. */
int zn_fx_pull(zn_ep *ep, uint32_t offer_id, uint32_t item, uint64_t start);
/* Copies up to length bytes of the pull, waiting up to timeout_ms for them: the count (> 0);
 * 0 at the end of the item; -22 unknown or closed pull (or no file transfer); -20 the session
 * it belonged to is gone or the engine is stopping; -5 not allowed; -21 timed out; else the
 * negated error of the pull: -1 offer unknown or withdrawn, -2 no such item, -3 the file changed,
 * -4 could not be read, -21 nothing arrived for 30 s. Any thread. */
int zn_fx_read(zn_ep *ep, int pull_id, void *buf, size_t length, int timeout_ms);
/* Ends a pull; the peer is told to stop sending it. */
void zn_fx_close(zn_ep *ep, int pull_id);

/* ---- File transfer: saves ------------------------------------------------------------------ */

/* A save's reports, on the save's own thread without any lock held; must not block for long.
 * Progress: code 0, path NULL, at most every 200 ms while file data is written. Final, exactly
 * once: code 1 with the local path of the first top-level thing saved ("" when the offer held
 * nothing), valid only during the call; or a negative code and path NULL:
 * -2 the named thing is not in the offer; -1..-4, -21 the peer's pull error or a 30 s stall;
 * -5 refused or not allowed; -6 cancelled; -20 the session ended or the engine is stopping;
 * -22 a malformed or oversized (64 MiB) listing or an entry outside its thing;
 * -23 a local file or folder could not be made or written. */
typedef void (*zn_fx_save_fn)(void *user, int save_id, uint64_t done, uint64_t total, int code,
                              const char *path);

/* Saves every thing of the peer's offer into folder (names already taken get " 2", " 3" ...;
 * nothing is ever replaced). The save id > 0, or -22 (no file transfer, empty folder, four saves
 * running, no memory or thread), -20 (no session, or the peer lacks file transfer), -5 (the offer
 * is refused or its kinds are not allowed). */
int zn_fx_save(zn_ep *ep, uint32_t offer_id, const char *folder, zn_fx_save_fn cb, void *user);
/* Saves the top-level thing called name to path ("/x/y/" saves it as "y" in "/x"); a path
 * without a '/' or backslash fails with -22. Otherwise as zn_fx_save. */
int zn_fx_save_one(zn_ep *ep, uint32_t offer_id, const char *name, const char *path,
                   zn_fx_save_fn cb, void *user);
/* Ends the save with -6: the item in progress is removed, completed ones stay. */
void zn_fx_save_cancel(zn_ep *ep, int save_id);

#ifdef __cplusplus
}
#endif

#endif /* ZN_ZN_H */
