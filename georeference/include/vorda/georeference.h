/* VordaGeoreferenceNative: single-point transformation between two EPSG
 * coordinate reference systems through PROJ, strict operations only, with
 * area-of-use checks on both ends; queries of the systems and the operation;
 * EGM96 geoid undulation.
 *
 * Handle. vg_create binds a source and a target CRS, each a positive EPSG
 * code, to a PROJ context of the handle's own whose only search path is the
 * host's data directory. Network access and the grid cache are off, so that
 * directory must hold proj.db, every grid the strict operation needs and,
 * for vg_egm96_undulation, the EGM96 grid "us_nga_egm96_15.tif" (or a file
 * that proj.db names as its older form). Supported CRS kinds: geographic
 * (2-D or 3-D), projected, and geocentric EPSG:4978 alone. A CRS whose axes,
 * put in visualization order, do not point east, north (and up), that has no
 * area of use, or that lies on a dynamic reference frame is refused.
 *
 * Strict operations. Ballpark operations are never used, and each point
 * gets only the best operation that PROJ knows for it, chosen as PROJ 9.2
 * and later choose it. The candidates are PROJ's list for the two EPSG CRSs
 * (ballpark operations off, grids counted as available when the database
 * knows them), in PROJ's order. Walking that list, the first candidate
 * whose area of use holds the point is taken; a later one that holds it
 * displaces it when it is not offshore (its area name contains
 * "- offshore") and either its accuracy is known and smaller, or equal
 * with a smaller area of use, unless that area is unnamed ("" or
 * "unknown") where the best's is named, or the best is one of the
 * operations kept for their whole territory (NAD83 to NAD83(HARN) (47) to
 * (50), GDA94 to WGS 84 (1), GDA2020 to WGS 84 (2)); any candidate that
 * is not offshore displaces one of unknown accuracy. From EPSG:4978 the
 * point is tested in longitude and latitude. A point that no area holds
 * takes the first candidate that needs no grid. When the chosen operation
 * lacks a grid in the data directory the point is refused ("Coordinate
 * operation failed"); it never falls back to a lesser one. When no
 * candidate can run at all, PROJ's list made without the operations that
 * miss a grid is appended to the first list's non-ballpark candidates.
 * vg_create refuses a pair only when there is no candidate or a lone
 * candidate lacks its grids. The library makes this choice itself on every
 * PROJ 9 release; from 9.2 PROJ (ONLY_BEST=YES) also decides whether the
 * pair has a strict operation at all.
 *
 * Coordinates cross this interface in visualization order: longitude or
 * easting first, latitude or northing second, height third; geocentric X, Y,
 * Z as they are. Units are those of the CRS (degrees, metres, ...).
 *
 * Results. Every export except vg_destroy returns 1 on success and 0 on
 * failure. The exports with an error buffer write into it with snprintf
 * semantics: nothing when the buffer is null or its size is 0 or negative;
 * otherwise at most size - 1 bytes and a NUL. Success writes "". Failure
 * writes a fixed English message, followed by ": " and PROJ's error text
 * when the handle's context has one recorded. A failed call writes nothing
 * else.
 *
 * Threads. A handle belongs to the thread that created it: vg_transform_xyz
 * and vg_egm96_undulation refuse every other thread ("Each worker thread
 * must own its own transform context", never with PROJ text, since the
 * context is the owner's) without harm to the handle. The queries and
 * vg_destroy make no thread test, but calls on one handle must never
 * overlap. Handles share nothing; one handle per worker thread may run at
 * the same time as the others. The library keeps no global state.
 */
#ifndef VORDA_GEOREFERENCE_H
#define VORDA_GEOREFERENCE_H

/* The Vorda release this header belongs to. All five headers of a release
 * carry the same numbers (the build refuses a header that differs), so a
 * host may include any of them and test the release at compile time. */
#define VORDA_VERSION_MAJOR 1
#define VORDA_VERSION_MINOR 0
#define VORDA_VERSION_PATCH 0
#define VORDA_VERSION "1.0.0"

#include <stdint.h>

#if defined(_WIN32)
#if defined(VORDA_GEOREFERENCE_BUILD)
#define VG_API __declspec(dllexport)
#else
#define VG_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VG_API __attribute__((visibility("default")))
#else
#define VG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The handle; the host holds its address only. */
typedef struct Transform Transform;

/* CRS kinds as vg_crs_info reports them. */
#define VG_CRS_GEOGRAPHIC 1
#define VG_CRS_PROJECTED 2
#define VG_CRS_GEOCENTRIC 3

/* Creates a handle for source_epsg -> target_epsg on data_dir.
 * *out_handle is set to null first (when out_handle is non-null) and
 * receives the handle on success. On failure nothing stays allocated.
 * Messages, in the order they are tested:
 *   "Explicit data directory and positive EPSG codes are required"
 *       (out_handle or data_dir null, data_dir empty, a code <= 0)
 *   "Allocation failed"
 *   "Context allocation failed"
 *   "Unsupported, missing, or unusable geographic/projected/geocentric CRS"
 *   "Only EPSG:4978 geocentric CRS is supported in this research adapter"
 *   "No strict coordinate operation is available"
 * The first three carry no PROJ text. */
VG_API int32_t vg_create(const char* data_dir, int32_t source_epsg, int32_t target_epsg, Transform** out_handle,
                         char* error, int32_t error_size);

/* Releases the handle and every PROJ object it owns. Null is ignored. The
 * handle must not be used afterwards. */
VG_API void vg_destroy(Transform* handle);

/* Transforms one point from the source to the target CRS. The outputs are
 * written together and only on success, so they may alias the caller's
 * input variables. Refusals, in order (outputs untouched):
 *   "Invalid handle or output pointer"
 *   "Each worker thread must own its own transform context"
 *   "Coordinates must be finite"                 (z too, even for 2-D CRSs)
 *   "Geographic coordinate outside longitude/latitude domain"
 *   "Input is outside the source CRS area of use"
 *   "Coordinate operation failed"      (also: the point's best operation
 *                                        lacks its grid)
 *   "Output is outside the target CRS area of use"
 * The area of use is tested with a margin of 1e-8 degrees and honours areas
 * that cross the antimeridian. */
VG_API int32_t vg_transform_xyz(Transform* handle, double x, double y, double z, double* out_x, double* out_y,
                                double* out_z, char* error, int32_t error_size);

/* Facts about the source (which = 0) or target (which = 1) CRS. Every output
 * is optional. out_axis_units receives 3 doubles (unit factors to metres or
 * radians; the third is 1.0 for a two-axis CRS), out_area 4 doubles (west,
 * south, east, north in degrees), name the CRS name (truncated, always
 * NUL-terminated, untouched when null or name_size <= 0). Returns 0 and
 * writes nothing for a null handle or which >= 2. */
VG_API int32_t vg_crs_info(const Transform* handle, uint32_t which, int32_t* out_kind, int32_t* out_axis_count,
                           double* out_axis_units, double* out_area, char* name, int32_t name_size);

/* Unit factor, unit name and direction of one axis of the source (which = 0)
 * or target (which = 1) CRS, asked of PROJ afresh. The direction is "east",
 * "north" or "up" for geographic and projected CRSs, and PROJ's geocentric
 * directions "geocentricX", "geocentricY", "geocentricZ" for EPSG:4978.
 * Texts follow the rule of vg_crs_info. Returns 0 and writes nothing for a
 * null handle, which >= 2 or an axis outside 0 .. axis count - 1; 0 also
 * when PROJ cannot give the axis. */
VG_API int32_t vg_axis_info(const Transform* handle, uint32_t which, int32_t axis, double* out_unit_factor,
                            char* unit_name, int32_t unit_name_size, char* direction, int32_t direction_size);

/* Name and accuracy in metres (-1 when PROJ knows none) of the operation
 * applied (or, when it lacked its grid, chosen) in the latest
 * vg_transform_xyz, or of the handle's operation before the first one. A
 * handle whose points choose among several operations has no single one
 * before its first point: "" and -1. Both outputs are optional. Returns 0
 * for a null handle. */
VG_API int32_t vg_operation_info(Transform* handle, char* name, int32_t name_size, double* out_accuracy);

/* EGM96 geoid undulation (geoid height above the WGS 84 ellipsoid, metres)
 * at a WGS 84 longitude in [-180, 180] and latitude in [-90, 90], degrees.
 * The handle lends only its context, owner thread and a slot where the grid
 * pipeline is kept once made; its CRSs play no part. Refusals, in order
 * (*out_undulation untouched):
 *   "Invalid handle or output pointer"
 *   "Each worker thread must own its own transform context"
 *   "EGM96 requires WGS84 longitude/latitude degrees"
 *   "Required EGM96 grid is unavailable"   (nothing kept; a later call retries)
 *   "EGM96 interpolation failed" */
VG_API int32_t vg_egm96_undulation(Transform* handle, double longitude, double latitude, double* out_undulation,
                                   char* error, int32_t error_size);

#ifdef __cplusplus
}
#endif

#endif /* VORDA_GEOREFERENCE_H */
