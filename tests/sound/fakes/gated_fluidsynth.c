/* A library that looks like FluidSynth by name and whose SoundFont loads a test holds and lets go.
   A SoundFont file says what its load does, by words after its header: "font:NAME" names it,
   "fail" makes the load fail, and "hold:NAME" holds the load, once it has made NAME.loading in the
   folder FAKE_SYNTH_GATE, until NAME.go is there. Each synthesizer object plays the SoundFont
   loaded into it, and every load, note and deletion is written as one line to the file named by
   FAKE_SYNTH_CALLS ("sfload big", "noteon big 0 60 100", "delete old"). It renders nothing and
   has no callback driver, so notes reach it as they are sent. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

struct Synth {
  char font[64];
};

static int g_object;

static void Note(const char* line) {
  const char* path = getenv("FAKE_SYNTH_CALLS");
  FILE* f = path ? fopen(path, "a") : NULL;
  if (!f) return;
  fprintf(f, "%s\n", line);
  fclose(f);
}

/* The word after `key` in `text` (up to a blank), empty when there is none. */
static void Word(const char* text, const char* key, char* out, size_t size) {
  out[0] = 0;
  const char* at = strstr(text, key);
  if (!at) return;
  at += strlen(key);
  size_t n = 0;
  while (at[n] && at[n] != ' ' && at[n] != '\n' && n + 1 < size) ++n;
  memcpy(out, at, n);
  out[n] = 0;
}

static void GatePath(const char* name, const char* ending, char* out, size_t size) {
  const char* gate = getenv("FAKE_SYNTH_GATE");
  snprintf(out, size, "%s/%s%s", gate ? gate : ".", name, ending);
}

void* new_fluid_settings(void) { return &g_object; }
int fluid_settings_setstr(void* s, const char* n, const char* v) { (void)s; (void)n; (void)v; return 0; }
int fluid_settings_setint(void* s, const char* n, int v) { (void)s; (void)n; (void)v; return 0; }
void* new_fluid_synth(void* s) {
  (void)s;
  return calloc(1, sizeof(struct Synth));
}
void delete_fluid_synth(void* p) {
  struct Synth* s = p;
  char line[96];
  snprintf(line, sizeof line, "delete %s", s->font);
  Note(line);
  free(s);
}
void* new_fluid_audio_driver(void* s, void* synth) { (void)s; (void)synth; return &g_object; }
void delete_fluid_audio_driver(void* d) { (void)d; }

int fluid_synth_sfload(void* p, const char* file, int reset) {
  (void)reset;
  struct Synth* s = p;
  char text[512] = {0};
  FILE* f = fopen(file, "rb");
  if (!f) return -1;
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  for (size_t i = 0; i < n; ++i)
    if (!text[i]) text[i] = ' ';  /* the header's zero bytes */
  char hold[64], path[4096], line[96];
  Word(text, "font:", s->font, sizeof s->font);
  snprintf(line, sizeof line, "sfload %s", s->font);
  Note(line);
  Word(text, "hold:", hold, sizeof hold);
  if (hold[0]) {
    GatePath(hold, ".loading", path, sizeof path);
    FILE* mark = fopen(path, "w");
    if (mark) fclose(mark);
    GatePath(hold, ".go", path, sizeof path);
    const struct timespec ms = {0, 1000000};
    while (access(path, F_OK) != 0) nanosleep(&ms, NULL);
  }
  return strstr(text, "fail") ? -1 : 1;
}

static void Channel(void* p, const char* what, int ch, int a, int b) {
  struct Synth* s = p;
  char line[128];
  snprintf(line, sizeof line, "%s %s %d %d %d", what, s->font, ch, a, b);
  Note(line);
}
int fluid_synth_noteon(void* s, int ch, int key, int vel) { Channel(s, "noteon", ch, key, vel); return 0; }
int fluid_synth_noteoff(void* s, int ch, int key) { Channel(s, "noteoff", ch, key, 0); return 0; }
int fluid_synth_cc(void* s, int ch, int cc, int v) { (void)s; (void)ch; (void)cc; (void)v; return 0; }
int fluid_synth_program_change(void* s, int ch, int p) { (void)s; (void)ch; (void)p; return 0; }
