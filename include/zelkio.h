/*
 * SPDX-FileCopyrightText: 2026 The ZelkIo developers
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

/*
 * libZelkIo - access to the I/O modules owned by the controller's I/O driver.
 *
 * One header, valid C and C++. Every exported function and variable is
 * declared here on a line of its own, marked ZELKIO_API.
 *
 * Conventions:
 *  - failures are told by the result together with errno; commands return
 *    1 or 0, lookups an address or NULL, initialisation a negative errno;
 *  - texts handed to the caller (split_eql's copies, GetMuxPad's result and
 *    the factory answers) are allocated with malloc; the caller frees them;
 *  - descriptor and name addresses point into the library's mapping of the
 *    driver's descriptor table and are never freed;
 *  - no lock is taken: initialisation, shut-down and the first factory query
 *    must not overlap other calls.
 */
#ifndef ZELKIO_H
#define ZELKIO_H

#include <stdint.h>
#include <stdio.h>

#if defined(__GNUC__)
#define ZELKIO_API __attribute__((visibility("default")))
#else
#define ZELKIO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Module descriptors
 * ------------------------------------------------------------------------ */

/* The module's kind, as held in its descriptor's type word. */
typedef uint32_t ModuleType;

#define ZELKIO_DIGITAL_INPUT 1u
#define ZELKIO_DIGITAL_OUTPUT 2u

/*
 * The fixed head of one module's record in the driver's table. A descriptor
 * is GetModuleSize() bytes long; when that exceeds 32 the module's
 * NUL-terminated name follows the head (see GetModuleName). The driver
 * changes value (inputs) and readback (outputs) at any time: read them anew
 * for every observation, with one 32-bit access.
 */
typedef struct ModuleDescriptor {
    uint32_t driver_head[3];    /* bytes 0-11: the driver's own */
    volatile uint32_t value;    /* byte 12: input levels / commanded outputs */
    volatile uint32_t readback; /* byte 16: output levels as applied */
    uint32_t driver_mid[2];     /* bytes 20-27: the driver's own */
    volatile uint32_t type;     /* byte 28: ModuleType */
} ModuleDescriptor;

/* ---------------------------------------------------------------------------
 * Driver parameters, read from "/proc/zelk-io" at load
 * ------------------------------------------------------------------------ */

/* One row of the params table; the table ends with a row whose name is NULL. */
typedef struct DriverParam {
    const char *name; /* key as spelled in the control file */
    int32_t flag;     /* 1 in the "base" row, 0 elsewhere; not interpreted */
    int32_t found;    /* 1 once a value was stored; never cleared */
    uint32_t *target; /* variable that receives the value */
} DriverParam;

ZELKIO_API extern uint32_t map_base;    /* physical address of the table ("base") */
ZELKIO_API extern uint32_t map_size;    /* bytes to map ("size") */
ZELKIO_API extern uint32_t mod_size;    /* bytes per descriptor ("mod_size") */
ZELKIO_API extern uint32_t mod_count;   /* descriptors in the table ("mod_count") */
ZELKIO_API extern DriverParam params[]; /* the four parameter rows and the end row */

/* ---------------------------------------------------------------------------
 * Module registry. Lookups set no errno; "not found" is NULL or -1.
 * ------------------------------------------------------------------------ */

/* (Re)initialises every provider: the module count, or the first negative
 * errno a provider returned. Invalidates addresses handed out earlier. */
ZELKIO_API int32_t ModulesInit(void);

/* Number of modules of all providers; 0 before a successful ModulesInit. */
ZELKIO_API int32_t GetModulesCount(void);

/* Descriptor of the module with global index `index`, or NULL. On success the
 * module's type is stored in *type, which is left untouched otherwise. */
ZELKIO_API ModuleDescriptor *GetModule(uint32_t index, ModuleType *type);

/* Address of the module's NUL-terminated name inside its descriptor, or NULL
 * (also when descriptors carry no names, i.e. mod_size was 32 or less when
 * the table was mapped, and when the name field holds no NUL). */
ZELKIO_API const char *GetModuleName(uint32_t index);

/* First descriptor whose name equals `name` exactly, or NULL; *type as for
 * GetModule. `name` and `type` must not be NULL. */
ZELKIO_API ModuleDescriptor *GetModuleByName(const char *name, ModuleType *type);

/* Global index of the first module named `name`; -1 when there is none;
 * 0 when descriptors carry no names. */
ZELKIO_API int32_t GetModuleIndexByName(const char *name);

/* Byte size of one descriptor (mod_size). */
ZELKIO_API uint32_t GetModuleSize(void);

/* ---------------------------------------------------------------------------
 * Library lifecycle
 * ------------------------------------------------------------------------ */

/* Outcome of the load-time initialisation: the module count (> 0), or a
 * negative errno when the mapping was refused (errno then 0, never retried),
 * e.g. -EINVAL for a descriptor size (mod_size) below 32 or not a multiple
 * of 4.
 * While the outcome is 0 every call retries the whole initialisation and
 * returns 0 with errno EIO if there are still no modules. */
ZELKIO_API int32_t zelkio_lib_init(void);

/* Releases the module mapping and closes "/dev/mem". Lookups then find
 * nothing; zelkio_lib_init() keeps returning the earlier outcome. */
ZELKIO_API void zelkio_lib_shutdown(void);

/* The constant text "zelkio-lib 2.0.9"; never NULL, never freed. */
ZELKIO_API const char *zelkio_lib_version(void);

/* Stores a mode word that nothing reads. */
ZELKIO_API void pr_set_mode(int32_t mode);

/* Reserved entries: each ignores any argument and returns its fixed word.
 * The Mux ones leave errno alone; the Pru ones set errno to EINVAL. */
ZELKIO_API const void *GetMuxDescriptor(void);           /* NULL */
ZELKIO_API const char *GetMuxString(void);               /* NULL */
ZELKIO_API const char *const *GetMuxList(void);          /* NULL */
ZELKIO_API int32_t PruGetParameterByName(void);          /* -1, EINVAL */
ZELKIO_API const char *PruGetChannelParameterName(void); /* NULL, EINVAL */
ZELKIO_API const char *PruGetParameterName(void);        /* NULL, EINVAL */
ZELKIO_API int32_t PruGetNumChannels(void);              /* -1, EINVAL */
ZELKIO_API int32_t PruGetChannelParameterIndex(void);    /* -1, EINVAL */
ZELKIO_API int32_t PruGetChannelParameter(void);         /* 0, EINVAL */
ZELKIO_API int32_t PruSetChannelParameter(void);         /* 0, EINVAL */
ZELKIO_API int32_t PruGetParameter(void);                /* 0, EINVAL */
ZELKIO_API int32_t PruSetParameter(void);                /* 0, EINVAL */
ZELKIO_API int32_t PruReset(void);                       /* 0, EINVAL */
ZELKIO_API int32_t PruHalt(void);                        /* 0, EINVAL */
ZELKIO_API int32_t PruRun(void);                         /* 0, EINVAL */
ZELKIO_API void *PruMappedAddr(void);                    /* NULL, EINVAL */
ZELKIO_API int32_t PruLoad(void);                        /* 0, EINVAL */
ZELKIO_API int32_t PruLoadDef(void);                     /* 0, EINVAL */

/* ---------------------------------------------------------------------------
 * Driver control channel ("/proc/zelk-io"). Each call opens the file, makes
 * one exchange and closes it; calls may come from several threads.
 * ------------------------------------------------------------------------ */

/* Splits "key=value" at the first '=' and trims white space from both ends of
 * each part. Returns 1 when the line holds '=' and every wanted copy was made
 * (each a malloc'ed text the caller frees); 0 otherwise, with nothing stored
 * and nothing left allocated. `key` and `value` may be NULL when unwanted. */
ZELKIO_API int split_eql(const char *line, char **key, char **value);

/* Commands: 1 when sent, 0 with errno on failure (open or write failed;
 * EINVAL, with nothing opened, for a text holding a line feed or a variable
 * or pad name that is empty or holds '='; ENAMETOOLONG for a command longer
 * than 1023 bytes). A mux setting keeps its '=': it is "PAD=MODE". */
ZELKIO_API int StartIO(void);
ZELKIO_API int StopIO(void);
ZELKIO_API int SetMuxPad(const char *setting);
ZELKIO_API int WriteVariable(const char *name, uint32_t value);

/* Queries the driver variable `name`. 1 when a reply line named it with a
 * number, which is stored in *value; otherwise 0 with errno (ENOENT: no line
 * named it; EINVAL: no such line held a number; or as for the commands),
 * *value untouched. */
ZELKIO_API int ReadVariable(const char *name, uint32_t *value);

/* The pad's current setting as a malloc'ed text the caller frees, or NULL
 * with errno (ENOENT when the driver did not name the pad; otherwise as for
 * the commands). */
ZELKIO_API char *GetMuxPad(const char *pad);

/* Copies the driver's statistics lines to `out` (stdout when NULL). 0 on
 * success; -1 (EOF) with errno when the control file cannot be opened or
 * closed. */
ZELKIO_API int zelkio_show_stats(FILE *out);

/* ---------------------------------------------------------------------------
 * Factory information, from the CRC-checked record in the "factory" flash
 * partition. The record is loaded on the first call and kept, success or
 * failure, for the life of the process. Each answer is a malloc'ed text the
 * caller frees; errno is 2 (ENOENT) on success too, so tell success by a
 * non-NULL result. On failure: NULL with errno 2 (no partition, or nothing
 * selected), 22 (record does not parse, or its entity references expand
 * beyond the larger of 1 MiB and the record's size), 12 (no memory) or that
 * of the failing read.
 * ------------------------------------------------------------------------ */

ZELKIO_API char *GetPowerPCBRevision(void);
ZELKIO_API char *GetIOPCBRevision(void);
ZELKIO_API char *GetSystemPCBRevision(void);
ZELKIO_API char *GetSerialNumber(void);
ZELKIO_API char *GetFactoryMAC(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELKIO_H */
