// The runner's per-sample arithmetic, one implementation per instruction set: the
// portable one for every x86-64 processor, one with AVX2 and fused multiply-add, one
// with AVX-512. Which ones a processor has is asked at run time, never assumed from
// build flags: the plug-in file runs on any x86-64 machine.
//
// One step of a system with n states and m rows (n capacitor voltages, the output,
// zero rows up to the kernel's vector width), stored column-major as colH (m x n) with
// the input column colU (m):
//   acc = colU*u + colH*h         (each row summing its terms in increasing column order)
//   v   = acc[0..n-1]             (capacitor voltages)
//   h'  = G2 .* v - h             (the trapezoidal rule)
//   y   = acc[n]                  (the output, before the runner's divisor)
// During a crossfade two systems read the same h and their rows are blended with the
// weights f (new) and 1 - f (old) before the state moves on with the new system's G2.
#pragma once

namespace aor {

enum class Kernel { Portable, Avx2Fma, Avx512 };

bool kernelSupported(Kernel k);   // the processor has the instructions
Kernel bestKernel();              // the fastest one the processor has
// The kernel new runners start with: bestKernel(), unless a test chose another one
// the processor has (not while runners are being created on other threads).
Kernel defaultKernel();
void chooseDefaultKernel(Kernel k);
const char* kernelName(Kernel k);
int kernelRows(Kernel k, int n);   // m for n states: n + 1 padded to the vector width

struct StepArgs {
    int n, m;
    const double* colU;
    const double* colH;
    const double* g2;
    double* h;     // state, updated
    double* v;     // capacitor voltages, written
    double* acc;   // m rows of scratch
};

// The entry points of one kernel: a step, a crossfading step, and the product alone
// (acc = colU*u + colH*h, for a caller that finishes the step itself).
struct KernelFns {
    double (*step)(const StepArgs& a, double u);
    double (*fade)(const StepArgs& a, const double* prevU, const double* prevH, double* prevAcc, double u,
                   double f);
    void (*product)(const StepArgs& a, double u);
};
const KernelFns& kernelFns(Kernel k);

}   // namespace aor
