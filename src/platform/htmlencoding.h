#pragma once
// How the bytes of an HTML page become text, the way a browser decides it.

#include <string>
#include <string_view>

// The page's text in UTF-8. The encoding is the one its byte order mark names (UTF-8,
// UTF-16LE, UTF-16BE), else the charset of ContentType (an HTTP Content-Type value), else
// that of a meta element in its first 1024 bytes, among the encodings browsers read (a
// meta element naming UTF-16 means UTF-8; a name browsers do not know, such as an EBCDIC
// code page or UTF-7, names nothing). A page that names none reads as UTF-8 when it is
// valid UTF-8, else as ISO-8859-1. Bytes that the encoding cannot read become U+FFFD.
// The text is Bytes itself when they are it already; otherwise it is made in Storage.
std::string_view DecodeHTMLPage(std::string_view Bytes, std::string_view ContentType,
                                std::string& Storage);
