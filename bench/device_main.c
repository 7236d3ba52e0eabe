/* The device benchmark's program: the target's Lua, linked in and exported
 * for the module, and a main; the benchmark itself is a library of its own
 * (libbench_device.so), so that the counting plugin tells its code from
 * Lua's by the object it lies in. */
int bench_device_main(void);

int main(void) {
    return bench_device_main();
}
