/* quorvane_core: media work on local files behind a flat C interface. */
#ifndef QUORVANE_CORE_H
#define QUORVANE_CORE_H

#ifdef __cplusplus
extern "C" {
#endif

#define QV_EXPORT __attribute__((visibility("default")))

/* Version text of the library; static storage, never freed. */
QV_EXPORT const char* qv_version(void);

#ifdef __cplusplus
}
#endif

#endif
