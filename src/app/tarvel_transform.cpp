// Send-line transformation.
#include "tarvel_window.h"

#include "sendline/transform.h"

namespace tarvel {

ByteText TFTarvel::TransFormLine(const std::u16string& s)
{
    // Without a separator there can be no escape: the line goes as typed.
    if (st.sLSep.empty() || st.sRSep.empty())
        return s;
    TransformResult r = transformLine(s, st.sLSep.front(), st.sRSep.front());
    if (!r.ok()) {
        showMessage(QString::fromLatin1(transformErrorText(r.error)));
        return {};
    }
    return std::move(r.bytes);
}

TransformError TFTarvel::checkLine(const std::u16string& s) const
{
    if (st.sLSep.empty() || st.sRSep.empty())
        return TransformError::None;
    return transformLine(s, st.sLSep.front(), st.sRSep.front()).error;
}

} // namespace tarvel
