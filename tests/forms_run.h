#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "scan/manifest_reader.h"
#include "scan/scanner.h"

// True where this build's sources compile the mask kernel of the instruction set `name`
// (tests/CMakeLists.txt finds them), whatever the scanner's table of kernels says.
inline bool compiled(const std::string& name) {
    std::istringstream names(MKQV_COMPILED_KERNELS);
    for (std::string compiled_name; names >> compiled_name;) {
        if (compiled_name == name) {
            return true;
        }
    }
    return false;
}

inline bool compiled(ScanKernel kernel) { return compiled(name_of(kernel)); }

// Whether a test that tries every kernel must run `kernel` here: the plain loop always, a mask
// kernel where the build compiles it and the processor has its instruction set.
inline bool must_run(ScanKernel kernel) {
    return kernel == ScanKernel::portable || (compiled(kernel) && processor_has(kernel));
}

inline const char* name_of(Narrowing narrowing) {
    switch (narrowing) {
    case Narrowing::plain:
        return "plain";
    case Narrowing::sse2:
        return "sse2";
    case Narrowing::avx2:
        return "avx2";
    }
    return "unnamed";
}

// Whether a test that tries every narrowing must run `narrowing` here: the plain loop always, a
// vector form where the build compiles its instruction set's mask kernel, which is where it
// compiles the form, and the processor has the set.
inline bool must_run(Narrowing narrowing) {
    switch (narrowing) {
    case Narrowing::plain:
        return true;
    case Narrowing::sse2:
        return must_run(ScanKernel::sse2);
    case Narrowing::avx2:
        return must_run(ScanKernel::avx2);
    }
    return false;
}

// The forms (kernels, or narrowings) that one test ran, noted as it runs them: when it goes out
// of scope it lists them, and fails for each of `forms` that the test must run here and did
// not. So a form that the choice no longer takes, or that its table lost, fails the tests that
// would otherwise try the plain loop or a narrower form in its place, all of them passing.
template <class Form>
class FormsRun {
public:
    FormsRun(std::span<const Form> forms, const char* what) : forms_(forms.begin(), forms.end()), what_(what) {}
    FormsRun(const FormsRun&) = delete;
    FormsRun& operator=(const FormsRun&) = delete;

    void ran(Form form) {
        if (std::find(ran_.begin(), ran_.end(), form) == ran_.end()) {
            ran_.push_back(form);
        }
    }

    ~FormsRun() {
        std::string listed;
        for (const Form form : ran_) {
            listed += std::string(listed.empty() ? "" : " ") + name_of(form);
        }
        std::cout << "[   RAN    ] " << what_ << "s: " << listed << '\n';
        for (const Form form : forms_) {
            if (must_run(form) && std::find(ran_.begin(), ran_.end(), form) == ran_.end()) {
                ADD_FAILURE() << "this build and processor have the " << name_of(form) << " " << what_
                              << ", which the test did not run; it ran: " << listed;
            }
        }
    }

private:
    std::vector<Form> forms_;
    const char* what_;
    std::vector<Form> ran_;
};
