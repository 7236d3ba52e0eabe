/* ISO-8859-1 for the target's iconv under qemu-user, both ways.
 *
 * Debian's mips-linux-gnu cross libc ships no gconv modules, so on the
 * emulated target iconv_open("ISO-8859-1", "UTF-8") fails, while the device's
 * libc has the module. This one behaves like glibc's: UTF-8 <-> INTERNAL is
 * built into glibc. Towards Latin-1 this step, always the last one, turns
 * INTERNAL (native-endian UCS-4) into single bytes; a character above U+00FF
 * is illegal input unless errors are to be ignored. From Latin-1, each byte
 * becomes its code point, and the step hands its output to the built-in one
 * after it, as glibc's own steps do. */
#include <gconv.h>
#include <stdint.h>
#include <string.h>

int gconv_init(struct __gconv_step *step);
int gconv(struct __gconv_step *step, struct __gconv_step_data *data, const unsigned char **inptrp,
          const unsigned char *inend, unsigned char **outbufstart, size_t *irreversible,
          int do_flush, int consume_incomplete);
void gconv_end(struct __gconv_step *step);

/* step->__data: NULL towards Latin-1, FROM_LATIN1 from it. */
static char from_latin1;
#define FROM_LATIN1 ((void *)&from_latin1)

int gconv_init(struct __gconv_step *step) {
    const int from = strcmp(step->__to_name, "INTERNAL") == 0;
    if (!from && strcmp(step->__from_name, "INTERNAL") != 0)
        return __GCONV_NOCONV;
    step->__data = from ? FROM_LATIN1 : NULL;
    step->__min_needed_from = from ? 1 : 4;
    step->__max_needed_from = from ? 1 : 4;
    step->__min_needed_to = from ? 4 : 1;
    step->__max_needed_to = from ? 4 : 1;
    step->__stateful = 0;
    return __GCONV_OK;
}

void gconv_end(struct __gconv_step *step) {
    (void)step;
}

/* Latin-1 into INTERNAL, into this step's buffer, which the next step
 * (built in: its function is not mangled) empties each time it is full. */
static int from_latin1_step(struct __gconv_step *step, struct __gconv_step_data *data,
                            const unsigned char **inptrp, const unsigned char *inend,
                            size_t *irreversible, int do_flush, int consume_incomplete) {
    struct __gconv_step *next = step + 1;
    struct __gconv_step_data *next_data = data + 1;
    if (do_flush)
        return data->__flags & __GCONV_IS_LAST
                   ? __GCONV_OK
                   : next->__fct(next, next_data, NULL, NULL, NULL, irreversible, do_flush,
                                 consume_incomplete);
    const unsigned char *in = *inptrp;
    for (;;) {
        unsigned char *out = data->__outbuf;
        while (in != inend && data->__outbufend - out >= 4) {
            const uint32_t ch = *in++;
            memcpy(out, &ch, sizeof ch);
            out += 4;
        }
        ++data->__invocation_counter;
        if (data->__flags & __GCONV_IS_LAST) {
            data->__outbuf = out;
            *inptrp = in;
            return in == inend ? __GCONV_EMPTY_INPUT : __GCONV_FULL_OUTPUT;
        }
        const unsigned char *taken = data->__outbuf;
        const int status =
            next->__fct(next, next_data, &taken, out, NULL, irreversible, 0, consume_incomplete);
        if (status != __GCONV_EMPTY_INPUT) {
            /* The bytes whose characters the next step did not take are
             * given back. */
            in -= (out - taken) / 4;
            *inptrp = in;
            return status;
        }
        if (in == inend) {
            *inptrp = in;
            return __GCONV_EMPTY_INPUT;
        }
    }
}

int gconv(struct __gconv_step *step, struct __gconv_step_data *data, const unsigned char **inptrp,
          const unsigned char *inend, unsigned char **outbufstart, size_t *irreversible,
          int do_flush, int consume_incomplete) {
    if (step->__data == FROM_LATIN1 && outbufstart == NULL)
        return from_latin1_step(step, data, inptrp, inend, irreversible, do_flush,
                                consume_incomplete);
    (void)consume_incomplete;
    /* Nothing follows this step, so nothing is ever passed on. */
    if (!(data->__flags & __GCONV_IS_LAST))
        return __GCONV_INTERNAL_ERROR;
    if (do_flush)
        return __GCONV_OK; /* stateless: nothing to emit */

    const unsigned char *in = *inptrp;
    unsigned char *out = outbufstart ? *outbufstart : data->__outbuf;
    unsigned char *outend = data->__outbufend;
    int status = __GCONV_EMPTY_INPUT;
    while (in != inend) {
        if (inend - in < 4) {
            status = __GCONV_INCOMPLETE_INPUT;
            break;
        }
        if (out >= outend) {
            status = __GCONV_FULL_OUTPUT;
            break;
        }
        uint32_t ch;
        memcpy(&ch, in, sizeof ch);
        if (ch > 0xff) {
            status = __GCONV_ILLEGAL_INPUT;
            if (irreversible == NULL || !(data->__flags & __GCONV_IGNORE_ERRORS))
                break;
            ++*irreversible;
            in += 4;
            continue;
        }
        *out++ = (unsigned char)ch;
        in += 4;
    }
    *inptrp = in;
    if (outbufstart)
        *outbufstart = out;
    else
        data->__outbuf = out;
    ++data->__invocation_counter;
    return status;
}
