// Result of an operation that can fail with a French message for the user.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace norvo {

struct Failure {
    std::string message;  // French, ready to show as is
};

template <typename T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Failure failure) : v_(std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    T &value() { return std::get<0>(v_); }
    const T &value() const { return std::get<0>(v_); }
    const std::string &error() const { return std::get<1>(v_).message; }

private:
    std::variant<T, Failure> v_;
};

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace norvo
