const Stripe = require("stripe");
const stripe = Stripe(process.env.STRIPE_KEY);

(async () => {
  const session = await stripe.checkout.sessions.create({
    mode: "payment",
    line_items: [{ price: process.env.PRICE_ID, quantity: 1 }],
    success_url: "http://localhost:3000/ok",
    cancel_url: "http://localhost:3000/cancel",
  });
  console.log(session.url);
})();
