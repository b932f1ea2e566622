#pragma once
// The send-line transformation's main loop done the plain way: search both
// separators from the front of the whole working text on every pass, cut the
// escape out, put its bytes in. Quadratic, and meant to be: it is the oracle
// that the real transformation is held against in tests and in the fuzz target.
// Numbers go through the reference readers, so nothing here shares code with
// the real transformation.
#include "reference_number_readers.h"
#include "sendline/transform.h"

#include <string>

namespace tarvel::reference {

inline TransformResult transformLine(const std::u16string& s, char16_t sLSep, char16_t sRSep)
{
    constexpr auto npos = std::u16string::npos;
    std::u16string sW = s;
    std::u16string result = s;
    while (true) {
        const std::size_t pL = sW.find(sLSep);
        const std::size_t pR = sW.find(sRSep);
        if (pL == npos || pR == npos)
            break;
        if (pL >= pR)
            break;
        std::u16string sTemp = sW.substr(pL + 1, pR - pL - 1);
        const std::size_t iInsert = pL;
        sW.erase(pL, pR - pL + 1);
        std::u16string sInsert;
        const char16_t kind = sTemp.empty() ? u'\0' : sTemp[0];
        bool stopAfter = false;

        if (kind == u'$') {
            std::u16string sHex = Copy(sTemp, 2, 99999);
            if (sHex.size() % 2 != 0)
                sHex = u"0" + sHex;
            do {
                const std::u16string pair = Copy(sHex, 1, 2);
                sHex = Copy(sHex, 3, sHex.size());
                std::int32_t iHex = 0;
                if (!IsStringNumeric(u"$" + pair, iHex))
                    return {{}, TransformError::InvalidHex};
                sInsert += char16_t(iHex);
            } while (!sHex.empty());
        } else if (kind == u'B' || kind == u'%') {
            std::u16string sBin = Copy(sTemp, 2, 99999);
            while (sBin.size() % 8 != 0)
                sBin = u"0" + sBin;
            do {
                const std::u16string group = Copy(sBin, 1, 8);
                sBin = Copy(sBin, 9, sBin.size());
                std::int32_t iBin = 0;
                if (!IsStringNumeric(u"B" + group, iBin))
                    return {{}, TransformError::InvalidBinary};
                sInsert += char16_t(iBin);
            } while (!sBin.empty());
            stopAfter = sTemp.size() == 1;
        } else if (kind == u'#' || kind == u'W' || kind == u'D') {
            const std::u16string sDec = Copy(sTemp, 2, 99999);
            const bool bSign = !sDec.empty() && sDec[0] == u'-';
            std::uint32_t v = 0;
            if (bSign) {
                std::int32_t iDec = 0;
                if (!IsStringNumeric(sDec, iDec))
                    return {{}, TransformError::InvalidDecimal};
                v = std::uint32_t(iDec);
            } else {
                std::uint32_t iUDec = 0;
                if (!IsUStringNumeric(sDec, iUDec))
                    return {{}, TransformError::InvalidDecimal};
                v = iUDec;
            }
            const int count = kind == u'#' ? 1 : kind == u'W' ? 2 : 4;
            for (int b = count - 1; b >= 0; --b)
                sInsert += char16_t((v >> (8 * b)) & 0xFFu);
        } else {
            continue; // unrecognised: cut out, result not updated
        }
        sW.insert(iInsert, sInsert);
        result = sW;
        if (stopAfter)
            break;
    }
    return {result, TransformError::None};
}

} // namespace tarvel::reference
