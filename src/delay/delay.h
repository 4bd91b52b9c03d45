// Delay model: the geometric a-priori delay, delay files, segment
// parameters with their workers, and the phase dither generator.
#pragma once

#include <cstdint>

#include "common/context.h"

// ---- geometric a-priori delay ------------------------------------------
// Modified Julian Date (UTC) of the Unix second t: days and day fraction.
double mjd_utc(int64_t t);

// Multiplies each element of the 3x3 matrix m by x, in place.
void scale_matrix(double m[3][3], double x);

// The a-priori delay (s) of `station` relative to the geocentre for a plane
// wave from `source`, and its first four time derivatives, at second t.
void compute_apriori(Apriori* out, int64_t t, Station station, Source source);

// ---- delay files ---------------------------------------------------------
// Loads the delay file of every station and stream of the process from
// geo_dir; a missing or unreadable file ends the program.
void load_geo_files();

// Copies the record of station s's file for stream p nearest in time to t
// into `out` (a tie goes to the later record) and returns out.
Apriori* lookup_geo_file(Apriori* out, int s, int p, int64_t t);

// Releases every loaded delay file of the process.
void free_geo_files();

// ---- segment parameters --------------------------------------------------
// Fills one SegmentParam for a station and a segment starting x seconds
// into second t.
void compute_segment_params(SegmentParam* out, const Apriori& apriori, const Clock& clock,
                            const Terminal& terminal, const Stream& stream, int64_t t,
                            double rotation, double x);

// True when 1 <= bit * channel <= 32, the modes whose word geometry the
// parameter workers can compute.
bool terminal_geometry_valid(const Terminal& terminal);

// Parameter worker body; the argument is the worker index k, cast to a
// pointer (reinterpret_cast<void*>(intptr_t(k))).
void* param_thread(void* k);

// ---- phase dither generator (MT19937) -------------------------------------
void mt_seed(uint32_t seed);
void mt_seed_array(const uint32_t* key, int length);
uint32_t mt_next_u32();
uint32_t mt_next_u31();
double mt_next_closed();
double mt_next_halfopen();
double mt_next_open();
double mt_next_res53();
// Returns the generator to its never-seeded program-start state (tests).
void mt_reset();
