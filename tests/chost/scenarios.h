/* The C host's scenarios; each returns 0 when every check passed, 1 when one failed and 2
 * when its set-up (a work folder, an image, an external program) could not be made. */
#ifndef QUARTO_CHOST_SCENARIOS_H
#define QUARTO_CHOST_SCENARIOS_H

int RunVolume(const char* kind);
int RunFiles(const char* kind);
int RunSets(const char* kind);

#endif
