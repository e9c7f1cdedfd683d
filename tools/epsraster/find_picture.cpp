/*
 * Tries one reader after another on the same text and returns at the first that fills `call`,
 * naming it in `source`. The reason for failure is carried along as the readers are tried, so the
 * last return gives the most fitting one. The size lookup uses the preview reader alone and drops
 * the rest of its result.
 */
#include "epsraster/find_picture.h"

#include "epsraster/comment_forms.h"
#include "epsraster/display_image.h"
#include "epsraster/find_image.h"

namespace epsraster {

std::string findPictureCall(const uint8_t* text, size_t size, uint64_t textOffset,
                            int64_t maxPixels, bool previewOnly, ImageCall& call,
                            PictureSource& source) {
    std::string problem;
    // Why no picture was found: the reason of the form that is there, else the program's.
    std::string reason;
    if (!previewOnly) {
        reason = findImage(text, size, textOffset, call);
        if (reason.empty()) {
            source = PictureSource::Program;
            return reason;
        }
        CommentForm form = findImageData(text, size, textOffset, call, problem);
        if (form == CommentForm::Found) {
            source = PictureSource::ImageData;
            return std::string();
        }
        // A refused %ImageData comment skips this reader, so its own reason is the one kept.
        if (form == CommentForm::Absent)
            form = findDisplayImage(text, size, textOffset, maxPixels, call, problem);
        if (form == CommentForm::Found) {
            source = PictureSource::DisplayImage;
            return std::string();
        }
        // Copied now, because `findPreview` is handed the same `problem` next.
        if (form == CommentForm::Refused) reason = problem;
    }
    CommentForm preview = findPreview(text, size, call, problem);
    if (preview == CommentForm::Found) {
        source = PictureSource::Preview;
        return std::string();
    }
    if (previewOnly) return preview == CommentForm::Absent ? "it has no preview" : problem;
    // A preview that cannot be read does not replace the earlier reason.
    return reason;
}

bool findPreviewSize(const uint8_t* text, size_t size, int32_t& width, int32_t& height) {
    ImageCall call;
    std::string problem;
    // `width` and `height` are written only on success.
    if (findPreview(text, size, call, problem) != CommentForm::Found) return false;
    width = call.width;
    height = call.height;
    return true;
}

}  // namespace epsraster
