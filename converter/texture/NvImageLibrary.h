#pragma once
// The parts of the texture library's image library (libnvimage 2.0.8, which Debian ships without
// its headers) that the mipmap chain calls: the filters, the polyphase kernels and the floating-
// point image's one-row and one-column filter routines, declared as the library defines them so
// that the calls reach the library's own code. Only what is declared here may be used; the
// layouts must stay those of the library (the chain's tests compare its bytes with the library's
// whole-image chain).

#include <cstdint>

namespace nv {

class Filter {
public:
    explicit Filter(float width);
    virtual ~Filter();
    virtual float evaluate(float x) const = 0;

protected:
    const float m_width;
};

class BoxFilter : public Filter {
public:
    BoxFilter();
    ~BoxFilter() override;
    float evaluate(float x) const override;
};

class TriangleFilter : public Filter {
public:
    TriangleFilter();
    ~TriangleFilter() override;
    float evaluate(float x) const override;
};

class KaiserFilter : public Filter {
public:
    explicit KaiserFilter(float width);
    ~KaiserFilter() override;
    float evaluate(float x) const override;
    void setParameters(float alpha, float stretch);

private:
    float alpha;
    float stretch;
};

/// The weights of a filter for resampling srcLength samples to dstLength, each output sample
/// taking windowSize input samples.
class PolyphaseKernel {
public:
    PolyphaseKernel(const Filter& filter, unsigned srcLength, unsigned dstLength, int samples);
    ~PolyphaseKernel();
    PolyphaseKernel(const PolyphaseKernel&) = delete;
    PolyphaseKernel& operator=(const PolyphaseKernel&) = delete;

    unsigned length() const { return m_length; }

private:
    int m_windowSize;
    unsigned m_length;
    float m_width;
    float* m_data;
};

/// A floating-point image: m_componentNum planes of m_width x m_height floats, one after the
/// other at m_mem. The chain lends it its own planes (and takes them back before the object
/// goes, whose destructor would free them).
class FloatImage {
public:
    enum WrapMode { WrapMode_Clamp, WrapMode_Repeat, WrapMode_Mirror };

    FloatImage();
    virtual ~FloatImage();

    /// Filters column x of plane c with the kernel into output (kernel.length() values).
    void applyKernelVertical(const PolyphaseKernel& kernel, int x, unsigned c, WrapMode wm, float* output) const;
    /// Filters row y of plane c with the kernel into output (kernel.length() values).
    void applyKernelHorizontal(const PolyphaseKernel& kernel, int y, unsigned c, WrapMode wm, float* output) const;

    uint16_t m_width;
    uint16_t m_height;
    uint32_t m_componentNum;
    uint32_t m_count;
    float* m_mem;
};

}  // namespace nv
