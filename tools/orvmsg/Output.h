// How orvmsg writes results: result codes with their names and meanings, times beside their
// ISO 8601 form, aligned tables for people and one JSON document for scripts.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace Cli {

// What a code means, wherever it came from.
struct CodeMeaning {
    std::string name;   // "ORV_ERR_INVALID_ARG", "STOW_ERR_DENIED", "BAD_CREDENTIALS"; or ""
    std::string text;   // a sentence
    std::string origin; // "library", "storage" or "server"
};
CodeMeaning MeaningOf(int code);

// "23 (ORV_ERR_INVALID_ARG: A required argument is missing, empty or out of range.)"
std::string DescribeResult(int code);
// {"code": 23, "name": "ORV_ERR_INVALID_ARG", "text": "...", "origin": "library"}
nlohmann::json ResultJson(int code);

// The name of a job's Status as the local server keeps it: "waiting" (not yet reported),
// "reported"; "status N" for a value it does not write.
std::string StatusName(int status);

// {"raw": "20261213140509", "iso": "2026-12-13T14:05:09"}, or null for an empty time.
nlohmann::json TimeJson(const std::string& digits);

// Writes one JSON document and a newline on stdout, and flushes: a script reading the
// output line by line sees each document whole and at once.
void EmitJson(const nlohmann::json& document);

// What a person can do about a code, as a sentence; "" when there is nothing to add to its
// meaning.
std::string WhatToDo(int code);

// "orvmsg: <what>: <the code's meaning> <what to do> [<code> <NAME>]" on stderr.
void PrintFailure(const std::string& what, int code);

// "orvmsg: <what>: <why>. [<code>]" on stderr, for failures that carry no result code of the
// library (a system or reader HRESULT: `code` as "0x80030002 STG_E_FILENOTFOUND").
void PrintFailure(const std::string& what, const std::string& why, const std::string& code);

// "0x80030002" for an HRESULT, with " NAME" when `name` is not null.
std::string HresultCode(long hr, const char* name = nullptr);

// Columns padded to their widest cell, empty cells shown as "-", so a missing field never
// moves the ones after it. The last column is not padded (free text goes there).
class Table {
public:
    explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
    void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void Print(FILE* out) const;

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

// "-" for an empty field, else the field.
std::string OrDash(const std::string& text);

} // namespace Cli
