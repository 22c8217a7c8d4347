// Failures of the library's calls as exceptions, with the result code's
// name and meaning as the library gives them.
using System;

namespace UhfRfid
{
    /// <summary>
    /// A call of the library returned a failure.  Code is the library's
    /// result: a negative UHF_RFID_ERR_* code, -100 (UHF_RFID_ERR_BUSY), or
    /// a positive reader status that has no code of its own.  The message is
    /// the library's line for the failure (what failed on which reader, the
    /// code, its name and meaning); it never carries the call's arguments
    /// (passwords, data).
    /// </summary>
    public class ReaderException : Exception
    {
        public ReaderException(string operation, int code)
            : this(operation, code, "")
        {
        }

        internal ReaderException(string operation, int code, string detail)
            : base(operation + " failed: " + (string.IsNullOrEmpty(detail) ? ResultNames.Describe(code) : detail))
        {
            Operation = operation;
            Code = code;
        }

        /// <summary>The library's result code.</summary>
        public int Code { get; private set; }

        /// <summary>The library's name of the code ("UHF_RFID_ERR_TIMEOUT";
        /// "UHF_RFID_READER_STATUS" for a positive status).</summary>
        public string Name { get { return ResultNames.Name(Code); } }

        /// <summary>The function of the library that failed ("uhf_reader_info").</summary>
        public string Operation { get; private set; }

        /// <summary>Code as the enum; a positive status is no member of it.</summary>
        public Native.ResultCode Result { get { return (Native.ResultCode)Code; } }
    }

    /// <summary>Names and meanings of the library's result codes, from the
    /// library's own table.</summary>
    public static class ResultNames
    {
        /// <summary>The name of a code: "UHF_RFID_ERR_TIMEOUT", ...;
        /// "UHF_RFID_READER_STATUS" for a positive status,
        /// "UHF_RFID_ERR_UNKNOWN" for an unknown negative one.</summary>
        public static string Name(int code)
        {
            return ReaderNative.Text(ReaderNative.uhf_reader_result_name(code));
        }

        /// <summary>What a code means ("no complete response before the
        /// deadline"; "reader status 0xNN").</summary>
        public static string Meaning(int code)
        {
            return ReaderNative.Text(ReaderNative.uhf_reader_result_description(code));
        }

        /// <summary>"-238 UHF_RFID_ERR_TIMEOUT: no complete response before the deadline".</summary>
        public static string Describe(int code)
        {
            return code + " " + Name(code) + ": " + Meaning(code);
        }
    }
}
