/* The limit under the reader's rule of a 128-byte buffer: the same as
 * read64k.c with 128-byte read requests. */
#define REQUEST 128
#include "read64k.c"
