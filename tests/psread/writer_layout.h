// The layout the filter's own writer gives an 8-bit grey image, built as text for tests.
#pragma once

#include <string>

// Builds a whole EPS text from a size and ready-made hex digits: a prologue with each line ended
// by CR LF, the digits, then the trailer. The digits go in unchecked against the size, so a test
// can pass any sample text, with its own breaks between lines.
inline std::string writerLayout(int width, int height, const std::string& hexLines) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    // Points are 5/4 of the samples, cut to a whole number: 10 gives 12 and 7 gives 8.
    const std::string pw = std::to_string(width * 1250 / 1000);
    const std::string ph = std::to_string(height * 1250 / 1000);
    // The call to dopic stays last, since its image operator reads the samples from the text right
    // after it.
    const std::string lines[] = {"%!PS-Adobe-3.0 EPSF-3.0",
                                 "%%TemplateBox:0 0 " + w + " " + h,
                                 "%%BoundingBox: 0 0 " + pw + " " + ph,
                                 "%%PageOrigin:0 0",
                                 "/width " + w + " def",
                                 "/height " + h + " def",
                                 "/pixwidth " + pw + " def",
                                 "/pixheight " + ph + " def",
                                 "/picstr width string def",
                                 "/dopic {",
                                 "gsave",
                                 "width height 8",
                                 "[width 0 0 height neg 0 height]",
                                 "{currentfile picstr readhexstring pop}",
                                 "image",
                                 "grestore",
                                 "} def",
                                 "pixwidth pixheight scale",
                                 "dopic"};
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text + hexLines + "\r\n%%Trailer\r\nshowpage\r\n";
}
