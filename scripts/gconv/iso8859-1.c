/* ISO-8859-1 output for the target's iconv under qemu-user.
 *
 * Debian's mips-linux-gnu cross libc ships no gconv modules, so on the
 * emulated target iconv_open("ISO-8859-1", "UTF-8") fails, while the device's
 * libc has the module. This one behaves like glibc's for that direction:
 * UTF-8 -> INTERNAL is built into glibc, and this step, always the last one,
 * turns INTERNAL (native-endian UCS-4) into single bytes. A character above
 * U+00FF is illegal input unless errors are to be ignored. */
#include <gconv.h>
#include <stdint.h>
#include <string.h>

int gconv_init(struct __gconv_step *step);
int gconv(struct __gconv_step *step, struct __gconv_step_data *data, const unsigned char **inptrp,
          const unsigned char *inend, unsigned char **outbufstart, size_t *irreversible,
          int do_flush, int consume_incomplete);
void gconv_end(struct __gconv_step *step);

int gconv_init(struct __gconv_step *step) {
    if (strcmp(step->__from_name, "INTERNAL") != 0)
        return __GCONV_NOCONV;
    step->__min_needed_from = 4;
    step->__max_needed_from = 4;
    step->__min_needed_to = 1;
    step->__max_needed_to = 1;
    step->__stateful = 0;
    return __GCONV_OK;
}

void gconv_end(struct __gconv_step *step) {
    (void)step;
}

int gconv(struct __gconv_step *step, struct __gconv_step_data *data, const unsigned char **inptrp,
          const unsigned char *inend, unsigned char **outbufstart, size_t *irreversible,
          int do_flush, int consume_incomplete) {
    (void)step;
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
