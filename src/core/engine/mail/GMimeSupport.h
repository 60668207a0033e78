#pragma once

#include <gmime/gmime.h>

#include <QByteArray>
#include <QString>
#include <memory>

// GMime is set up once per process, on first use, from any thread.
void EnsureGMime();

// Owns one reference to a GObject (GMime streams, messages, parts, options).
template <typename T>
class TGObjectRef {
public:
    TGObjectRef() = default;
    // Takes over a reference the caller owns (as returned by a *_new call).
    explicit TGObjectRef(T* object) : object_(object) {}
    ~TGObjectRef() { Reset(); }
    TGObjectRef(const TGObjectRef&) = delete;
    TGObjectRef& operator=(const TGObjectRef&) = delete;
    TGObjectRef(TGObjectRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    TGObjectRef& operator=(TGObjectRef&& other) noexcept
    {
        if (this != &other) {
            Reset();
            object_ = other.object_;
            other.object_ = nullptr;
        }
        return *this;
    }
    void Reset()
    {
        if (object_)
            g_object_unref(object_);
        object_ = nullptr;
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// Parser and format options are boxed structs with frees of their own.
struct TParserOptionsFree {
    void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};
struct TFormatOptionsFree {
    void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};
using TParserOptions = std::unique_ptr<GMimeParserOptions, TParserOptionsFree>;
using TFormatOptions = std::unique_ptr<GMimeFormatOptions, TFormatOptionsFree>;

// Parser options that decode raw 8-bit header text as UTF-8 when it is valid
// UTF-8, else in the given code page.
TParserOptions ParserOptionsFor(const QByteArray& codePage);
