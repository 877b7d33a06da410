// The service-terms edition the app asks the user to accept.
export const currentTermsVersion = "2026-11-20";
