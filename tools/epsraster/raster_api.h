/* Reading the raster EPS files that programs write, without running PostScript: the picture of
 * a file at one pixel a sample, standing as its page shows it. This is the library behind the
 * epsfilt command's own EPS reader (libepsraster), for programs that want the same pictures;
 * it is not the filter module and needs no kernel.
 *
 * The reader takes a file's one raster image from its program when the program draws nothing
 * else, or from the comments some writers describe their picture in (an %ImageData comment, the
 * DisplayImage layouts), and an EPSI preview only when nothing else gives a picture, saying so.
 * Files that paint vector art or text, draw several images, or compute their image in ways
 * only an interpreter could follow are refused with the reason.
 *
 * Every call returns an EpsRasterStatus; epsRasterStatusText gives its text, and a picture
 * that was not read carries the reader's own reason. The calls may be used from several
 * threads at once, each with its own picture. Valid C99 and C++. */
#ifndef EPSFILT_EPSRASTER_RASTER_API_H
#define EPSFILT_EPSRASTER_RASTER_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define EPSRASTER_API
#else
#define EPSRASTER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum EpsRasterStatus {
    epsRasterDone = 0,       /* the picture is read */
    epsRasterRefused = 1,    /* the file holds no picture the reader reads; see `reason` */
    epsRasterCannotOpen = 2, /* the file cannot be opened or read; `reason` has the system's */
    epsRasterTooLarge = 3,   /* more pixels than the limit asked for */
    epsRasterNoMemory = 4,   /* the picture's memory cannot be had */
    epsRasterMisuse = 5      /* a null pointer, or a picture not released before reuse */
} EpsRasterStatus;

/* How the rows are laid out. */
typedef enum EpsRasterModel {
    epsRasterBilevel = 0, /* 1 bit a pixel, first pixel in the high bit, 1 white */
    epsRasterGrey = 1,    /* 1 byte a pixel */
    epsRasterIndexed = 2, /* 1 byte a pixel, an entry of `palette` */
    epsRasterRgb = 3,     /* R, G, B */
    epsRasterCmyk = 4     /* C, M, Y, K as the file gives them, 0 no ink */
} EpsRasterModel;

typedef struct EpsRasterPicture {
    int32_t width;
    int32_t height;
    EpsRasterModel model;
    size_t rowBytes;
    uint8_t* samples; /* `height` rows of `rowBytes` bytes, top first */
    /* Indexed: `paletteEntries` entries of `paletteChannels` bytes (1 grey, 3 R,G,B, 4 C,M,Y,K). */
    int32_t paletteEntries;
    int32_t paletteChannels;
    uint8_t* palette;
    int32_t isPreview; /* nonzero: the file's small preview, not its picture */
    char form[96];    /* how the file gives its image, e.g. "dictionary image, ASCII85 and Flate" */
    char reason[256]; /* why the picture was not read; empty when it was */
} EpsRasterPicture;

/* Zeroes a picture before its first use. */
EPSRASTER_API void epsRasterInit(EpsRasterPicture* picture);

/* Reads the picture of the file at `path` into `picture`, which must be initialised or
 * released. `maxPixels` bounds the picture (0: the command's default of 2^28); with
 * `previewOnly` the EPSI preview alone is read. The picture owns its memory until released. */
EPSRASTER_API EpsRasterStatus epsRasterRead(const char* path, int64_t maxPixels, int previewOnly,
                                            EpsRasterPicture* picture);

/* Frees what a read gave the picture and initialises it again. Safe on an initialised picture. */
EPSRASTER_API void epsRasterRelease(EpsRasterPicture* picture);

/* The text of a status, e.g. "done", "the file holds no picture the reader reads". */
EPSRASTER_API const char* epsRasterStatusText(EpsRasterStatus status);

#ifdef __cplusplus
}
#endif

#endif
