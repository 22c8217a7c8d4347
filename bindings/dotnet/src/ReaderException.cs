// Failures of the library's calls as exceptions, with the result code's
// header name and meaning.
using System;
using System.Collections.Generic;

namespace UhfRfid
{
    /// <summary>
    /// A call of the library returned a failure.  Code is the library's
    /// result: a negative UHF_RFID_ERR_* code, or a positive reader status
    /// that has no code of its own.  The message names the export, the code
    /// and its meaning; it never carries the call's arguments (passwords,
    /// data).
    /// </summary>
    public class ReaderException : Exception
    {
        public ReaderException(string operation, int code)
            : base(operation + " failed: " + ResultNames.Describe(code))
        {
            Operation = operation;
            Code = code;
        }

        /// <summary>The library's result code.</summary>
        public int Code { get; private set; }

        /// <summary>The header's name of the code ("UHF_RFID_ERR_TIMEOUT"), or
        /// "reader status 0xNN" for a positive status.</summary>
        public string Name { get { return ResultNames.Name(Code); } }

        /// <summary>The export that failed ("UHF_RFID_GRL_GetInfo").</summary>
        public string Operation { get; private set; }

        /// <summary>Code as the enum; a positive status is no member of it.</summary>
        public Native.ResultCode Result { get { return (Native.ResultCode)Code; } }
    }

    /// <summary>Names and meanings of the library's result codes, in step with
    /// Native.ResultCode (the export test checks that every member has one).</summary>
    public static class ResultNames
    {
        static readonly Dictionary<int, string> Meanings = new Dictionary<int, string>
        {
            { 0, "success" },
            { -255, "invalid or closed handle, or a bad open argument" },
            { -254, "the serial port could not be opened" },
            { -253, "transport set-up or I/O failure" },
            { -252, "null pointer or argument out of range (or reader status 0x01)" },
            { -251, "reader status 0x03" },
            { -250, "reader status 0x02" },
            { -249, "reader status 0x12" },
            { -248, "reader status 0x14" },
            { -247, "reader status 0x15" },
            { -245, "reader status 0x16" },
            { -244, "reader status 0x17" },
            { -243, "reader status 0x21" },
            { -242, "reader status 0x22" },
            { -241, "the reply's length or content is not what the command expects" },
            { -239, "the caller's capacity is below the reader's item count" },
            { -238, "no complete response before the deadline" },
            { -237, "no open transport, or the frame was not written whole" },
            { -236, "no open transport, or the read failed" },
            { -235, "reader status 0xFF" },
            { -234, "the socket is not connected" },
            { -233, "the reader reset the connection" },
            { -232, "the awaited response failed its CRC" },
            { -176, "tag error 0x00: other error" },
            { -175, "tag error 0x01: not supported" },
            { -174, "tag error 0x02: insufficient privileges" },
            { -173, "tag error 0x03: memory overrun" },
            { -172, "tag error 0x04: memory locked" },
            { -171, "tag error 0x05: crypto suite error" },
            { -170, "tag error 0x06: command not encapsulated" },
            { -169, "tag error 0x07: response buffer overflow" },
            { -168, "tag error 0x08: security timeout" },
            { -167, "tag error 0x0B: insufficient power" },
            { -166, "tag error 0x88 (reader-defined)" },
            { -165, "tag error 0x81 (reader-defined)" },
            { -164, "tag error 0x82 (reader-defined)" },
            { -163, "tag error 0x83 (reader-defined)" },
        };

        /// <summary>The header's name of a code; a positive code is a reader
        /// status, an unknown negative one is named by its number.</summary>
        public static string Name(int code)
        {
            if (code > 0) return "reader status 0x" + code.ToString("X2");
            if (Enum.IsDefined(typeof(Native.ResultCode), code)) return ((Native.ResultCode)code).ToString();
            return "unknown result " + code;
        }

        /// <summary>What a code means, or null for a code without an entry.</summary>
        public static string Meaning(int code)
        {
            string text;
            return Meanings.TryGetValue(code, out text) ? text : null;
        }

        /// <summary>"-238 UHF_RFID_ERR_TIMEOUT: no complete response before the deadline".</summary>
        public static string Describe(int code)
        {
            string meaning = Meaning(code);
            if (code > 0) return code + " (" + Name(code) + ", no code of its own)";
            return code + " " + Name(code) + (meaning != null ? ": " + meaning : "");
        }
    }
}
