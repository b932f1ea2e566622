// Send-line transformation.
#include "tarvel_window.h"

#include "sendline/transform.h"

namespace tarvel {

ByteText TFTarvel::TransFormLine(const std::u16string& s)
{
    TransformResult r = transformSendLine(s);
    if (!r.ok()) {
        showMessage(QString::fromLatin1(transformErrorText(r.error)));
        return {};
    }
    return std::move(r.bytes);
}

TransformResult TFTarvel::transformSendLine(const std::u16string& s) const
{
    // Without a separator there can be no escape: the line goes as typed.
    if (st.sLSep.empty() || st.sRSep.empty())
        return TransformResult{s};
    return transformLine(s, st.sLSep.front(), st.sRSep.front());
}

} // namespace tarvel
