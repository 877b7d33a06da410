// The service-terms edition the app asks the user to accept: the `version` that
// `accept_service_terms` records and `service_terms_acceptance` answers.
export const currentTermsVersion = "2026-11-20";
