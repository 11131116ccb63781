/* VordaPointQuantizeNative: raw point records, level-of-detail splits and the
 * quantized point encoder.
 *
 * (manual text: records, statuses, every export)
 */
#ifndef VORDA_POINT_QUANTIZE_H
#define VORDA_POINT_QUANTIZE_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(VORDA_POINT_QUANTIZE_BUILD)
#    define VOP_API __declspec(dllexport)
#  else
#    define VOP_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define VOP_API __attribute__((visibility("default")))
#else
#  define VOP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Raw point record and the split families ------------------------- */

/* ---- Quantized point encoder ----------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* VORDA_POINT_QUANTIZE_H */
