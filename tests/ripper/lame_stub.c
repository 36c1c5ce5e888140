/* A stand-in for LAME. As built plain it lacks lame_get_lametag_frame: loading it must fail and
   unload it. Built with SONVELLA_LAME_STUB_COMPLETE it has every function and fails where the
   variable SONVELLA_LAME_STUB_FAILS says: "start" (no handle), "settings" (the parameters refused)
   or "encoding" (the first buffer refused with -3). */
#ifdef SONVELLA_LAME_STUB_COMPLETE
#include <stdlib.h>
#include <string.h>
static int fails(const char* where) {
  const char* value = getenv("SONVELLA_LAME_STUB_FAILS");
  return value && strcmp(value, where) == 0;
}
static int handle;
void* lame_init(void) { return fails("start") ? 0 : &handle; }
int lame_init_params(void* h) { (void)h; return fails("settings") ? -1 : 0; }
int lame_encode_buffer_interleaved(void* h, short* p, int n, unsigned char* b, int s) {
  (void)h; (void)p; (void)n; (void)b; (void)s; return fails("encoding") ? -3 : 0;
}
unsigned long lame_get_lametag_frame(void* h, unsigned char* b, unsigned long s) { (void)h; (void)b; (void)s; return 0; }
#else
void* lame_init(void) { return 0; }
int lame_init_params(void* h) { (void)h; return 0; }
int lame_encode_buffer_interleaved(void* h, short* p, int n, unsigned char* b, int s) {
  (void)h; (void)p; (void)n; (void)b; (void)s; return 0;
}
#endif
int lame_close(void* h) { (void)h; return 0; }
int lame_set_num_channels(void* h, int v) { (void)h; (void)v; return 0; }
int lame_set_in_samplerate(void* h, int v) { (void)h; (void)v; return 0; }
int lame_set_brate(void* h, int v) { (void)h; (void)v; return 0; }
int lame_set_VBR(void* h, int v) { (void)h; (void)v; return 0; }
int lame_set_VBR_quality(void* h, float v) { (void)h; (void)v; return 0; }
int lame_set_quality(void* h, int v) { (void)h; (void)v; return 0; }
int lame_set_bWriteVbrTag(void* h, int v) { (void)h; (void)v; return 0; }
void lame_set_write_id3tag_automatic(void* h, int v) { (void)h; (void)v; }
int lame_encode_flush(void* h, unsigned char* b, int s) { (void)h; (void)b; (void)s; return 0; }
