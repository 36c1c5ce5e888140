/* A stand-in for LAME that lacks lame_get_lametag_frame: loading it must fail and unload it. */
void* lame_init(void) { return 0; }
int lame_close(void* h) { (void)h; return 0; }
int lame_set_num_channels(void* h, int v) { (void)h; (void)v; return 0; }
int lame_set_in_samplerate(void* h, int v) { (void)h; (void)v; return 0; }
int lame_set_brate(void* h, int v) { (void)h; (void)v; return 0; }
int lame_set_VBR(void* h, int v) { (void)h; (void)v; return 0; }
int lame_set_VBR_quality(void* h, float v) { (void)h; (void)v; return 0; }
int lame_set_quality(void* h, int v) { (void)h; (void)v; return 0; }
int lame_set_bWriteVbrTag(void* h, int v) { (void)h; (void)v; return 0; }
void lame_set_write_id3tag_automatic(void* h, int v) { (void)h; (void)v; }
int lame_init_params(void* h) { (void)h; return 0; }
int lame_encode_buffer_interleaved(void* h, short* p, int n, unsigned char* b, int s) {
  (void)h; (void)p; (void)n; (void)b; (void)s; return 0;
}
int lame_encode_flush(void* h, unsigned char* b, int s) { (void)h; (void)b; (void)s; return 0; }
