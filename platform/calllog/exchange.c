/* The answering-machine exchange. A descriptor is the read end of a pipe
 * whose write end is closed at once: a real descriptor that the caller
 * closes with close(), with an inode of its own, so a number that was closed
 * and handed out again by someone else is told apart from ours. The replies
 * of an exchange are prepared when its request is sent. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "calllog.h"
#include "sim_state.h"

/* Plays the answering machines' side of the protocol. Open enters a descriptor in a table of this
   process, send turns the device's messages or script into a whole list of replies in that
   descriptor's slot, and each receive hands out the next one. Messages, script and faults lie in
   the device state under the device lock, while the table has a mutex of its own. Where both are
   held, the device lock is taken first. */
#define SIM_MAX_EXCHANGES 16
/* The longest list a send can prepare: a full script, or every stored message plus the closing
   result. The code that fills replies relies on this and checks no bounds itself. */
#define SIM_MAX_REPLIES                                                                            \
    (CALLLOG_SIM_MAX_SCRIPT > CALLLOG_SIM_MAX_MESSAGES + 1 ? CALLLOG_SIM_MAX_SCRIPT                \
                                                           : CALLLOG_SIM_MAX_MESSAGES + 1)

/* One slot of the table. dev and ino, taken at open, tell which pipe fd meant then; replies from
   next_reply up to reply_count are still to be received. */
typedef struct Exchange {
    dev_t dev;
    ino_t ino;
    int fd; /* -1: free */
    int reply_count;
    int next_reply;
    int received; /* successful receives */
    TamMessage replies[SIM_MAX_REPLIES];
} Exchange;

static Exchange g_exchanges[SIM_MAX_EXCHANGES];
static int g_exchanges_ready;
static pthread_mutex_t g_exchanges_lock = PTHREAD_MUTEX_INITIALIZER;

static void ready_table(void) {
    /* Static storage starts as zeros, and 0 is a valid descriptor number, so free slots must be
       marked -1 before the first search. The caller holds g_exchanges_lock, which also guards the
       flag. */
    if (g_exchanges_ready)
        return;
    for (int i = 0; i < SIM_MAX_EXCHANGES; i++)
        g_exchanges[i].fd = -1;
    g_exchanges_ready = 1;
}

static int still_ours(const Exchange *x) {
    struct stat st;
    return fcntl(x->fd, F_GETFD) != -1 && fstat(x->fd, &st) == 0 && st.st_dev == x->dev &&
           st.st_ino == x->ino;
}

/* The caller's close() does not reach the table, so slots of closed descriptors are only found and
   freed here, when a slot is needed or the open ones are counted. */
static void forget_closed(void) {
    for (int i = 0; i < SIM_MAX_EXCHANGES; i++)
        if (g_exchanges[i].fd >= 0 && !still_ours(&g_exchanges[i]))
            g_exchanges[i].fd = -1;
}

/* fd -1 finds a free slot. */
static Exchange *find_exchange(int fd) {
    for (int i = 0; i < SIM_MAX_EXCHANGES; i++)
        if (g_exchanges[i].fd == fd)
            return &g_exchanges[i];
    return NULL;
}

static int open_descriptor(void) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    close(p[1]);
    return p[0];
}

static int register_descriptor(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    Exchange *x = find_exchange(fd); /* the number was closed and handed out again */
    if (x == NULL) {
        forget_closed();
        x = find_exchange(-1);
    }
    /* All 16 slots belong to descriptors still open: the 17th open fails and closes its new pipe. */
    if (x == NULL)
        return -1;
    x->fd = fd;
    x->dev = st.st_dev;
    x->ino = st.st_ino;
    /* A reused slot must not hand out its former owner's replies. With a count of 0, a receive
       before the first send fails. */
    x->reply_count = 0;
    x->next_reply = 0;
    x->received = 0;
    return 0;
}

int call_log_open_tam(void) {
    SimState *s = sim_state();
    int fd = -1;
    pthread_mutex_lock(&g_exchanges_lock);
    ready_table();
    if (!__atomic_load_n(&s->fail_open, __ATOMIC_RELAXED)) {
        fd = open_descriptor();
        if (fd >= 0 && register_descriptor(fd) != 0) {
            close(fd);
            fd = -1;
        }
    }
    /* Released before the device lock is taken: send takes the two in the opposite order, and
       holding both here could deadlock with it. */
    pthread_mutex_unlock(&g_exchanges_lock);
    s = sim_lock();
    /* A failed open is logged as well, with -1 as its descriptor, but only a successful one counts
       in opens. */
    sim_log(s, SIM_OP_OPEN, fd, 0, 0);
    if (fd >= 0)
        s->stats.opens++;
    sim_unlock();
    return fd;
}

static int matches(const TamCall *c, int32_t tam) {
    /* A tam of -1 stands for all machines. */
    return tam == -1 || calllog_sim_message_tam(c) == (uint32_t)tam;
}

static void add_final(Exchange *x, int32_t type, int32_t result) {
    TamMessage *m = &x->replies[x->reply_count++];
    memset(m, 0, sizeof *m);
    m->type = type;
    m->body.result = result;
}

/* Caller holds the state lock. */
static void prepare_replies(SimState *s, Exchange *x, int32_t type, int32_t tam) {
    /* A new request drops whatever was left unread of the one before. */
    x->reply_count = 0;
    x->next_reply = 0;
    x->received = 0;
    /* A script answers a request of any type, so a scripted clear removes no messages. It is not
       used up: the next send gets it again from the start. */
    if (s->script_count > 0) {
        memcpy(x->replies, s->script, (size_t)s->script_count * sizeof(TamMessage));
        x->reply_count = s->script_count;
    } else if (type == TAM_MSG_GET_CALLS) {
        /* The replies are copies, so messages deleted later still arrive. With three messages, two
           of them for the tam asked for, reply_count ends at 3: two calls and the end. With no
           match the end comes alone. */
        for (int i = 0; i < s->message_count; i++) {
            if (!matches(&s->messages[i], tam))
                continue;
            TamMessage *m = &x->replies[x->reply_count++];
            memset(m, 0, sizeof *m);
            m->type = TAM_MSG_CALL;
            memcpy(m->body.raw, &s->messages[i], sizeof(TamCall));
        }
        add_final(x, TAM_MSG_CALLS_END, s->list_result);
    } else if (type == TAM_MSG_CLEAR) {
        /* Closes the gaps in place, keeping the order: with messages for tams 0, 1, 0, clearing 0
           moves the middle one to position 0 and leaves a count of 1. The messages go whatever
           clear_result says. */
        int kept = 0;
        for (int i = 0; i < s->message_count; i++)
            if (!matches(&s->messages[i], tam))
                s->messages[kept++] = s->messages[i];
        s->message_count = kept;
        add_final(x, TAM_MSG_CLEAR_DONE, s->clear_result);
    }
}

int call_log_send_tam_msg(int fd, TamMessage *msg) {
    if (msg == NULL)
        return -1;
    int32_t type = msg->type;
    int32_t tam = msg->body.tam;
    /* The device lock first: a holder of it may open an exchange. */
    SimState *s = sim_lock();
    pthread_mutex_lock(&g_exchanges_lock);
    ready_table();
    sim_log(s, SIM_OP_SEND, type, tam, 0);
    /* Recorded before the descriptor and fail_send are looked at, so a refused request can be read
       back too. */
    memcpy(&s->last_request, msg, sizeof *msg);
    s->has_last_request = 1;
    /* A negative fd must not reach the search, where -1 would match a free slot. */
    Exchange *x = fd >= 0 ? find_exchange(fd) : NULL;
    int rc = -1;
    if (x != NULL && !s->fail_send) {
        prepare_replies(s, x, type, tam);
        rc = 0;
    }
    pthread_mutex_unlock(&g_exchanges_lock);
    sim_unlock();
    return rc;
}

int call_log_recv_msg_from_tam(int fd, TamMessage *msg) {
    if (msg == NULL)
        return -1;
    SimState *s = sim_state();
    int32_t fail_after = __atomic_load_n(&s->fail_recv_after, __ATOMIC_RELAXED);
    int rc = -1;
    pthread_mutex_lock(&g_exchanges_lock);
    ready_table();
    Exchange *x = fd >= 0 ? find_exchange(fd) : NULL;
    /* A negative fail_after sets no limit; 0 fails the first receive, and 2 lets two through after
       each send and fails the third. Running out of replies fails the same way, and msg is then
       left untouched. */
    if (x != NULL && (fail_after < 0 || x->received < fail_after) &&
        x->next_reply < x->reply_count) {
        memcpy(msg, &x->replies[x->next_reply++], sizeof *msg);
        x->received++;
        rc = 0;
    }
    pthread_mutex_unlock(&g_exchanges_lock);
    /* No device lock is held here, so the counter is raised atomically. */
    if (rc == 0)
        __atomic_fetch_add(&s->stats.recvs, 1u, __ATOMIC_RELAXED);
    return rc;
}

void calllog_sim_add_message(const TamCall *call) {
    SimState *s = sim_lock();
    /* A message beyond the limit is dropped without notice, which keeps a full list within
       SIM_MAX_REPLIES. */
    if (call != NULL && s->message_count < CALLLOG_SIM_MAX_MESSAGES)
        s->messages[s->message_count++] = *call;
    sim_unlock();
}

void calllog_sim_clear_messages(void) {
    SimState *s = sim_lock();
    s->message_count = 0;
    sim_unlock();
}

int calllog_sim_message_count(void) {
    SimState *s = sim_lock();
    int n = s->message_count;
    sim_unlock();
    return n;
}

int calllog_sim_get_message(int i, TamCall *out) {
    SimState *s = sim_lock();
    const int n = s->message_count;
    const int ok = i >= 0 && i < n && n <= CALLLOG_SIM_MAX_MESSAGES;
    if (ok)
        *out = s->messages[i];
    sim_unlock();
    return ok ? 0 : -1;
}

void calllog_sim_set_exchange_results(int list_result, int clear_result) {
    SimState *s = sim_lock();
    s->list_result = list_result;
    s->clear_result = clear_result;
    sim_unlock();
}

void calllog_sim_script_reply(const TamMessage *reply) {
    SimState *s = sim_lock();
    if (reply != NULL && s->script_count < CALLLOG_SIM_MAX_SCRIPT)
        s->script[s->script_count++] = *reply;
    sim_unlock();
}

void calllog_sim_clear_script(void) {
    SimState *s = sim_lock();
    s->script_count = 0;
    sim_unlock();
}

void calllog_sim_set_faults(int fail_open, int fail_send, int fail_recv_after) {
    SimState *s = sim_lock();
    s->fail_open = fail_open;
    s->fail_send = fail_send;
    s->fail_recv_after = fail_recv_after;
    sim_unlock();
}

void calllog_sim_get_faults(int *fail_open, int *fail_send, int *fail_recv_after) {
    SimState *s = sim_lock();
    *fail_open = s->fail_open;
    *fail_send = s->fail_send;
    *fail_recv_after = s->fail_recv_after;
    sim_unlock();
}

/* Hands the faults and script to the caller and leaves the exchange with none, in one hold of the
   lock; calllog_sim_put_exchange_settings sets them again. */
void calllog_sim_take_exchange_settings(CallLogSimExchangeSettings *out) {
    SimState *s = sim_lock();
    out->fail_open = s->fail_open;
    out->fail_send = s->fail_send;
    out->fail_recv_after = s->fail_recv_after;
    out->script_count = s->script_count;
    memcpy(out->script, s->script, (size_t)s->script_count * sizeof s->script[0]);
    s->fail_open = s->fail_send = 0;
    /* -1, not 0, means no limit: 0 would fail every receive. */
    s->fail_recv_after = -1;
    s->script_count = 0;
    sim_unlock();
}

void calllog_sim_put_exchange_settings(const CallLogSimExchangeSettings *in) {
    SimState *s = sim_lock();
    s->fail_open = in->fail_open;
    s->fail_send = in->fail_send;
    s->fail_recv_after = in->fail_recv_after;
    s->script_count = in->script_count;
    memcpy(s->script, in->script, (size_t)in->script_count * sizeof s->script[0]);
    sim_unlock();
}

int calllog_sim_script_count(void) {
    SimState *s = sim_lock();
    const int n = s->script_count;
    sim_unlock();
    return n;
}

/* Returns -1 until a request has been recorded; out may be NULL to ask only that. */
int calllog_sim_last_request(TamMessage *out) {
    SimState *s = sim_lock();
    int has = s->has_last_request;
    if (has && out != NULL)
        memcpy(out, &s->last_request, sizeof *out);
    sim_unlock();
    return has ? 0 : -1;
}

int calllog_sim_open_descriptors(void) {
    int n = 0;
    pthread_mutex_lock(&g_exchanges_lock);
    ready_table();
    /* Without this, descriptors the caller has closed would still count: three opened and one
       closed gives 2. */
    forget_closed();
    for (int i = 0; i < SIM_MAX_EXCHANGES; i++)
        if (g_exchanges[i].fd >= 0)
            n++;
    pthread_mutex_unlock(&g_exchanges_lock);
    return n;
}
